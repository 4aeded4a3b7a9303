#include "utils/errors.h"

namespace kvd {

std::string InOutError::MessageFor(platform::ErrorCode code) {
  std::string text = platform::ErrorText(code);
  return text.empty() ? "I/O error " + std::to_string(platform::Number(code)) : text;
}

InOutError::InOutError(platform::ErrorCode code) : Exception(MessageFor(code)), code_(code) {}

InOutError::InOutError(platform::ErrorCode code, const std::string& detail)
    : Exception(MessageFor(code) + ": " + detail), code_(code) {}

InOutError InOutError::AboutFile(platform::ErrorCode code, const std::string& path) {
  switch (code) {
    case platform::ErrorCode::kAccessDenied:
    case platform::ErrorCode::kPathNotFound:
    case platform::ErrorCode::kFileExists:
      return InOutError(code, "\"" + path + "\"");
    default:
      return InOutError(code);
  }
}

FileOpenError::FileOpenError(const std::string& fileName) : Exception("Cannot open file " + fileName) {}

}  // namespace kvd
