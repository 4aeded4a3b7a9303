/*
 * Carries a native error number through the portable code type and back, and gives a code its
 * text. NativeErrorCode shifts the number into a range above the portable codes; ErrorText
 * recognises that range, takes the shift off again and asks the backend for the text, while other
 * codes are looked up in a fixed table. Both functions must agree on kNativeBase and kNativeLimit.
 * Neither keeps state, so they can be called in any order.
 */
#include "platform/errors.h"

namespace kvd::platform {

ErrorCode NativeErrorCode(int native) {
  // Zero, negative and too large numbers would land outside the range ErrorText decodes, so they
  // become code 31, for which the table has no text.
  if (native <= 0 || native >= kNativeLimit) return ErrorCode::kGeneralFailure;
  // Native 40 becomes 20040. The enum's underlying type is fixed as int, so it may hold values
  // that have no enumerator.
  return static_cast<ErrorCode>(Number(ErrorCode::kNativeBase) + native);
}

std::string ErrorText(ErrorCode code) {
  const int number = Number(code);
  // Both bounds are exclusive, matching the 1 to 65535 that NativeErrorCode lets through: 20001 to
  // 85535 are native, while 20000 itself goes on to the switch and gets an empty text.
  if (number > Number(ErrorCode::kNativeBase) && number < Number(ErrorCode::kNativeBase) + kNativeLimit) {
    return NativeErrorText(number - Number(ErrorCode::kNativeBase));
  }
  switch (code) {
    case ErrorCode::kFileNotFound: return "File not found";
    case ErrorCode::kPathNotFound: return "Invalid filename";
    case ErrorCode::kTooManyOpenFiles: return "Too many open files";
    case ErrorCode::kAccessDenied: return "File access denied";
    case ErrorCode::kReadBeyondEnd: return "Read beyond end of file";
    case ErrorCode::kDiskFull: return "Disk full";
    case ErrorCode::kInvalidNumericInput: return "Invalid numeric input";
    // From here the socket texts end in a full stop, unlike the file texts above, so codes 4 and
    // 10024 differ in text only by that stop.
    case ErrorCode::kInterrupted: return "Interrupted system call.";
    case ErrorCode::kBadHandle: return "Bad file number.";
    case ErrorCode::kSocketAccessDenied: return "Access denied.";
    case ErrorCode::kFault: return "Buffer fault.";
    case ErrorCode::kInvalidArgument: return "Invalid argument.";
    case ErrorCode::kTooManySockets: return "Too many open files.";
    case ErrorCode::kWouldBlock: return "Operation would block.";
    case ErrorCode::kInProgress: return "Operation now in progress.";
    case ErrorCode::kAlreadyInProgress: return "Operation already in progress.";
    case ErrorCode::kNotASocket: return "Socket operation on non-socket.";
    case ErrorCode::kDestinationRequired: return "Destination address required.";
    case ErrorCode::kMessageTooLong: return "Message too long.";
    case ErrorCode::kWrongProtocolType: return "Protocol wrong type for socket.";
    case ErrorCode::kBadProtocolOption: return "Bad protocol option.";
    case ErrorCode::kProtocolNotSupported: return "Protocol not supported.";
    case ErrorCode::kSocketTypeNotSupported: return "Socket type not supported.";
    case ErrorCode::kOperationNotSupported: return "Operation not supported on socket.";
    case ErrorCode::kProtocolFamilyNotSupported: return "Protocol family not supported.";
    case ErrorCode::kAddressFamilyNotSupported:
      return "Address family not supported by protocol family.";
    case ErrorCode::kAddressInUse: return "Address already in use.";
    case ErrorCode::kAddressNotAvailable: return "Cannot assign requested address.";
    case ErrorCode::kNetworkDown: return "Network is down.";
    case ErrorCode::kNetworkUnreachable: return "Network is unreachable.";
    case ErrorCode::kNetworkReset: return "Net dropped connection or reset.";
    case ErrorCode::kConnectionAborted: return "Software caused connection abort.";
    case ErrorCode::kConnectionReset: return "Connection reset by peer.";
    case ErrorCode::kNoBufferSpace: return "No buffer space available.";
    case ErrorCode::kAlreadyConnected: return "Socket is already connected.";
    case ErrorCode::kNotConnected: return "Socket is not connected.";
    case ErrorCode::kShutDown: return "Cannot send or receive after socket is closed.";
    case ErrorCode::kTooManyReferences: return "Too many references, cannot splice.";
    case ErrorCode::kTimedOut: return "Connection timed out.";
    case ErrorCode::kConnectionRefused: return "Connection refused.";
    case ErrorCode::kSymlinkLoop: return "Too many levels of symbolic links.";
    case ErrorCode::kNameTooLong: return "File name too long.";
    case ErrorCode::kHostDown: return "Host is down.";
    case ErrorCode::kHostUnreachable: return "No route to host.";
    case ErrorCode::kDirectoryNotEmpty: return "Directory not empty";
    // Also reached by kNone, kSharingViolation, kFileExists and the name look-up codes. A newly
    // added code without a case ends here too, with no compile error.
    default: return {};
  }
}

}  // namespace kvd::platform
