#include "utils/errors.h"

namespace kvd {

std::string InOutError::MessageFor(platform::ErrorCode code) {
  std::string text = platform::ErrorText(code);
  return text.empty() ? "I/O error " + std::to_string(platform::Number(code)) : text;
}

InOutError::InOutError(platform::ErrorCode code) : Exception(MessageFor(code)), code_(code) {}

FileOpenError::FileOpenError(const std::string& fileName) : Exception("Cannot open file " + fileName) {}

}  // namespace kvd
