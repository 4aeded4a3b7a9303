// The program's own failures: each carries the fixed text the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace kvd {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text-file open, write or close that failed, with the portable code.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int code);
  int ErrorCode() const { return code_; }
  // The message the code stands for ("Invalid filename", "I/O error 32").
  static std::string MessageFor(int code);

 private:
  int code_;
};

// A file that could not be opened for reading: "Cannot open file NAME".
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& fileName);
};

// A file read that failed after the open.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace kvd
