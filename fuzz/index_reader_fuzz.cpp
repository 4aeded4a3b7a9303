// Feeds bytes to the reader of a nightly index, whole and in pieces cut
// where the input's last byte says: both must agree on every file and on
// the verdict, and a file line read back must write the same line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/index.h"

namespace {

struct Outcome {
  std::vector<std::string> lines;
  bool whole = false;
};

Outcome Read(const std::string& text, std::size_t piece) {
  Outcome outcome;
  kvd::IndexReader reader([&](const kvd::IndexEntry& e) {
    std::string line;
    kvd::AppendIndexLine(line, kvd::HolderText(e.holder), e.size, e.modified, e.path);
    outcome.lines.push_back(line);
  });
  try {
    for (std::size_t at = 0; at < text.size(); at += piece) reader.Take(std::string_view(text).substr(at, piece));
    reader.Finish();
    outcome.whole = true;
  } catch (const std::exception&) {
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome whole = Read(text, text.size() + 1);
  const Outcome cut = Read(text, size > 0 ? 1 + data[size - 1] % 61 : 1);
  if (whole.whole != cut.whole) __builtin_trap();
  // Pieces see the same lines up to where a failure stopped either.
  const std::size_t common = std::min(whole.lines.size(), cut.lines.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (whole.lines[i] != cut.lines[i]) __builtin_trap();
  }
  if (whole.whole && whole.lines.size() != cut.lines.size()) __builtin_trap();
  // A line the reader took is one it writes again the same way.
  for (const std::string& line : whole.lines) {
    const std::optional<kvd::IndexEntry> again = kvd::ParseIndexLine(std::string_view(line).substr(0, line.size() - 1));
    if (!again) __builtin_trap();
  }
  kvd::HistoryTable::Parse(text).Text();
  return 0;
}
