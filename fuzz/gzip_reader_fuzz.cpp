// Feeds bytes to the gzip reader whole and in small pieces: it must never
// crash, hang or hand on more than its limit, and both ways must agree on
// whether the data is sound and, when it is, on what it holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "digest/gzip_reader.h"

namespace {

constexpr std::uint64_t kOutputLimit = 4 << 20;

// The output, or nothing (refused) when the reader raised.
bool Read(std::string_view data, std::size_t piece, std::string& out) {
  kvd::GzipReader reader([&](std::string_view s) { out += s; }, {kOutputLimit, "the index"});
  try {
    for (std::size_t at = 0; at < data.size(); at += piece) reader.Feed(data.substr(at, piece));
    reader.Finish();
  } catch (const kvd::GzipError&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string whole, pieces;
  const bool wholeRead = Read(bytes, size == 0 ? 1 : size, whole);
  // The piece size comes from the data, so the fuzzer explores the cuts too.
  const bool piecesRead = Read(bytes, size == 0 ? 1 : 1 + data[size - 1] % 13, pieces);
  if (whole.size() > kOutputLimit || pieces.size() > kOutputLimit) __builtin_trap();
  if (wholeRead != piecesRead) __builtin_trap();
  if (wholeRead && whole != pieces) __builtin_trap();
  return 0;
}
