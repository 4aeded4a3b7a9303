// The figures of one run, gathered by the run frame as the run goes, and the
// log's summary line that sums them up for the admin who reads the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kvd {

struct RunFigures {
  int files = 0;                    // lines of the list file
  std::uint64_t readBytes = 0;      // the listed files' total size
  std::uint64_t archiveBytes = 0;   // the file that left the machine
  int warnings = 0;                 // "Warning: " lines of the block
  double startedAt = 0;             // seconds since 1970, UTC
  double endedAt = 0;
  double seconds = 0;               // how long the run took
  bool complete = false;
  std::string error;                // why it stopped, when it failed
  // Durations are measured on a clock that no time change moves.
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();

  double SecondsSoFar() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  }
};

// A size for people: whole bytes below 1 KiB, else KiB, MiB or GiB with
// one decimal ("4.9 KiB"), the unit chosen so the figure stays below 1024
// when rounded.
std::string SizeText(std::uint64_t bytes);

// "Summary: F file(s), S read, archive A, run T s, W warning(s), complete"
// (or "failed"), T with one decimal.
std::string SummaryLine(const RunFigures& figures);

}  // namespace kvd
