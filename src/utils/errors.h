// The program's own failures: each carries the fixed text the user sees.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/errors.h"

namespace kvd {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text-file open, write or close that failed, with the portable code.
class InOutError : public Exception {
 public:
  explicit InOutError(platform::ErrorCode code);
  // The code's text + ": " + detail, what the user needs besides it.
  InOutError(platform::ErrorCode code, const std::string& detail);
  // About the file at path: codes that send the user looking for the file
  // (access denied, invalid filename, file exists) name it, in quotes.
  static InOutError AboutFile(platform::ErrorCode code, const std::string& path);
  platform::ErrorCode Code() const { return code_; }
  // The message the code stands for ("Invalid filename", "I/O error 32").
  static std::string MessageFor(platform::ErrorCode code);

 private:
  platform::ErrorCode code_;
};

// A file that could not be opened for reading: "Cannot open file NAME".
class FileOpenError : public Exception {
 public:
  explicit FileOpenError(const std::string& fileName);
};

// A file read that failed after the open.
class ReadError : public Exception {
 public:
  using Exception::Exception;
};

class ConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace kvd
