/*
 * Translates errno values into the program's portable codes. File and socket callers have separate
 * tables because one errno can need a different code for each: EACCES is kAccessDenied for a file
 * but kSocketAccessDenied for a socket. Both map 0 to kNone. They part at unlisted values, where
 * the file table falls back to one general code and the socket table keeps the number. Closing a
 * descriptor reports through the file table.
 */
#include "platform/posix/errors_posix.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace kvd::platform::posix {

// Several errno values share a code, so the result cannot be turned back into the errno; a caller
// that needs the exact cause must keep it. EINTR has no case and would come out as
// kGeneralFailure, so the read and write loops retry it before they get here.
ErrorCode FileErrorCode(int err) {
  switch (err) {
    case 0: return ErrorCode::kNone;
    case ENOENT: return ErrorCode::kFileNotFound;  // callers that know the folder is missing say so
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return ErrorCode::kPathNotFound;
    case EMFILE:
    case ENFILE: return ErrorCode::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ErrorCode::kAccessDenied;
    case EWOULDBLOCK: return ErrorCode::kSharingViolation;  // another writer holds the file
    case EEXIST: return ErrorCode::kFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorCode::kDiskFull;
    case EIO: return ErrorCode::kIoDevice;
    default: return ErrorCode::kGeneralFailure;
  }
}

ErrorCode SocketErrorCode(int err) {
  switch (err) {
    case 0: return ErrorCode::kNone;
    case EINTR: return ErrorCode::kInterrupted;
    case EBADF: return ErrorCode::kBadHandle;
    case EACCES: return ErrorCode::kSocketAccessDenied;
    case EFAULT: return ErrorCode::kFault;
    case EINVAL: return ErrorCode::kInvalidArgument;
    case EMFILE:
    case ENFILE: return ErrorCode::kTooManySockets;
    // On Linux EAGAIN is the same number, so this case covers both; a second label for it would
    // not compile.
    case EWOULDBLOCK: return ErrorCode::kWouldBlock;
    case EINPROGRESS: return ErrorCode::kInProgress;
    case EALREADY: return ErrorCode::kAlreadyInProgress;
    case ENOTSOCK: return ErrorCode::kNotASocket;
    case EDESTADDRREQ: return ErrorCode::kDestinationRequired;
    case EMSGSIZE: return ErrorCode::kMessageTooLong;
    case EPROTOTYPE: return ErrorCode::kWrongProtocolType;
    case ENOPROTOOPT: return ErrorCode::kBadProtocolOption;
    case EPROTONOSUPPORT: return ErrorCode::kProtocolNotSupported;
    case EOPNOTSUPP: return ErrorCode::kOperationNotSupported;
    case EAFNOSUPPORT: return ErrorCode::kAddressFamilyNotSupported;
    case EADDRINUSE: return ErrorCode::kAddressInUse;
    case EADDRNOTAVAIL: return ErrorCode::kAddressNotAvailable;
    case ENETDOWN: return ErrorCode::kNetworkDown;
    case ENETUNREACH: return ErrorCode::kNetworkUnreachable;
    case ENETRESET: return ErrorCode::kNetworkReset;
    case ECONNABORTED: return ErrorCode::kConnectionAborted;
    case ECONNRESET:
    case EPIPE: return ErrorCode::kConnectionReset;
    case ENOBUFS:
    case ENOMEM: return ErrorCode::kNoBufferSpace;
    case EISCONN: return ErrorCode::kAlreadyConnected;
    case ENOTCONN: return ErrorCode::kNotConnected;
    case ESHUTDOWN: return ErrorCode::kShutDown;
    case ETIMEDOUT: return ErrorCode::kTimedOut;
    case ECONNREFUSED: return ErrorCode::kConnectionRefused;
    case EHOSTDOWN: return ErrorCode::kHostDown;
    case EHOSTUNREACH: return ErrorCode::kHostUnreachable;
    case ESOCKTNOSUPPORT: return ErrorCode::kSocketTypeNotSupported;
    case EPFNOSUPPORT: return ErrorCode::kProtocolFamilyNotSupported;
    case ETOOMANYREFS: return ErrorCode::kTooManyReferences;
    case ELOOP: return ErrorCode::kSymlinkLoop;
    case ENAMETOOLONG: return ErrorCode::kNameTooLong;
    case ENOTEMPTY: return ErrorCode::kDirectoryNotEmpty;
    // No Winsock counterpart: a code of its own with the system's text
    // (errno plus the Winsock base would read as another error: ENODATA
    // as "Connection refused.").
    default: return NativeErrorCode(err);
  }
}

ErrorCode CloseFileHandle(std::intptr_t& handle) {
  if (handle == -1) return ErrorCode::kFileNotOpen;
  const int fd = static_cast<int>(handle);
  // Cleared before close, so a second call gets kFileNotOpen and cannot close a descriptor that
  // has since been given the same number. A failed close is not repeated, as Linux has normally
  // freed the number even then.
  handle = -1;
  return close(fd) == 0 ? ErrorCode::kNone : FileErrorCode(errno);
}

}  // namespace kvd::platform::posix

namespace kvd::platform {

// The text is copied into the returned string before buf goes away.
std::string NativeErrorText(int native) {
  char buf[256];
  // The GNU strerror_r returns its text, which need not be in buf.
  return strerror_r(native, buf, sizeof buf);
}

}  // namespace kvd::platform
