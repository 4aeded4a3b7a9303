// The portable error codes every backend reports: file errors as the
// Windows system error numbers, socket errors as the Winsock numbers, so a
// user reads the same number and text on every system. One enum, one text
// table; a backend turns its native errors into these in one funnel.
#pragma once

#include <string>

namespace kvd::platform {

enum class ErrorCode : int {
  kNone = 0,
  // Files (ERROR_* numbers) and the run-time library's I/O codes.
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kGeneralFailure = 31,
  kSharingViolation = 32,  // another writer holds the file
  kFileExists = 80,        // a file that must be new is there already
  kReadBeyondEnd = 100,
  kDiskFull = 101,
  kFileNotOpen = 103,
  kInvalidNumericInput = 106,
  kIoDevice = 1117,
  // Sockets (WSAE* numbers).
  kInterrupted = 10004,
  kBadHandle = 10009,
  kSocketAccessDenied = 10013,
  kFault = 10014,
  kInvalidArgument = 10022,
  kTooManySockets = 10024,
  kWouldBlock = 10035,
  kInProgress = 10036,
  kAlreadyInProgress = 10037,
  kNotASocket = 10038,
  kDestinationRequired = 10039,
  kMessageTooLong = 10040,
  kWrongProtocolType = 10041,
  kBadProtocolOption = 10042,
  kProtocolNotSupported = 10043,
  kSocketTypeNotSupported = 10044,
  kOperationNotSupported = 10045,
  kProtocolFamilyNotSupported = 10046,
  kAddressFamilyNotSupported = 10047,
  kAddressInUse = 10048,
  kAddressNotAvailable = 10049,
  kNetworkDown = 10050,
  kNetworkUnreachable = 10051,
  kNetworkReset = 10052,
  kConnectionAborted = 10053,
  kConnectionReset = 10054,
  kNoBufferSpace = 10055,
  kAlreadyConnected = 10056,
  kNotConnected = 10057,
  kShutDown = 10058,
  kTooManyReferences = 10059,
  kTimedOut = 10060,
  kConnectionRefused = 10061,
  kSymlinkLoop = 10062,
  kNameTooLong = 10063,
  kHostDown = 10064,
  kHostUnreachable = 10065,
  kDirectoryNotEmpty = 10066,
  kWinsockNotReady = 10091,
  kWinsockVersion = 10092,
  kNotInitialised = 10093,
  // Name look-up.
  kHostNotFound = 11001,
  kTryAgain = 11002,
  kNoRecovery = 11003,
  kNoData = 11004,
  // A native error with no counterpart above is this base plus the
  // system's own number (errno, GetLastError), so it never borrows
  // another code's number or text; its text is the system's.
  kNativeBase = 20000,
};

inline constexpr int kNativeLimit = 0x10000;  // native numbers below this fit the range

inline constexpr bool Failed(ErrorCode code) { return code != ErrorCode::kNone; }
inline constexpr int Number(ErrorCode code) { return static_cast<int>(code); }

// The fixed text of a code ("File not found", "Connection refused."), or
// the system's text for a native code; empty for a code that has none (the
// caller then shows the number alone).
std::string ErrorText(ErrorCode code);

// The code of a native error number that has no portable counterpart.
ErrorCode NativeErrorCode(int native);
// The system's own text of a native error number; each backend has one.
std::string NativeErrorText(int native);

}  // namespace kvd::platform
