#include "app/run_summary.h"

#include <charconv>

#include "utils/date_time.h"

namespace kvd {
namespace {

// Always with a full stop, whatever the C library's locale says.
std::string OneDecimal(double value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
  return std::string(text, end);
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  // Rounding to one decimal must not show 1024.0 KiB for what is 1.0 MiB.
  do {
    value /= 1024;
    ++unit;
  } while (unit < 2 && value >= 1023.95);
  return OneDecimal(value) + " " + kUnits[unit];
}

std::string SummaryLine(const RunFigures& f) {
  return "Summary: " + std::to_string(f.files) + " file(s), " + SizeText(f.readBytes) + " read, archive " +
         SizeText(f.archiveBytes) + ", run " + OneDecimal(f.seconds) + " s, " + std::to_string(f.warnings) +
         " warning(s), " + (f.complete ? "complete" : "failed");
}

}  // namespace kvd
