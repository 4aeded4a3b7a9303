// Feeds bytes to the reader of a previous metrics file, and checks that a
// file written for any backup name gives back its last success time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/metrics_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The first line names the backup; the whole input is a previous file.
  const std::string name = text.substr(0, text.find('\n'));
  if (const auto found = kvd::LastSuccessIn(text, name); found && (!std::isfinite(*found) || *found < 0)) {
    __builtin_trap();
  }
  kvd::RunFigures figures;
  figures.endedAt = static_cast<double>(size) * 1000.125;
  const auto back = kvd::LastSuccessIn(kvd::MetricsText(name, figures, figures.endedAt), name);
  if (!back || *back != figures.endedAt) __builtin_trap();
  return 0;
}
