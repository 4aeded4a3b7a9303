// The FTP judges' fuzz input: the first byte picks the client (its low
// bit: the Windows one) and whatever else a target reads from it; the rest
// is the client's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.h"

struct FtpFuzzInput {
  std::uint8_t pick;
  std::string output;
  kvd::platform::FtpClientTraits client;
};

inline std::optional<FtpFuzzInput> ReadFtpFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return std::nullopt;
  const bool windows = (data[0] & 1) != 0;
  return FtpFuzzInput{data[0],
                      std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
                      {.takesEscapes = !windows,
                       .promptsForEmptyPassword = true,
                       .errorPrefix = windows ? "> ftp: " : "ftp: ",
                       .usagePrefix = windows ? "" : "usage: ",
                       .sentCountPrefix = windows ? "ftp: " : ""}};
}
