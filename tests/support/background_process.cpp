/*
 * Polls every 20 ms for a file that another program is expected to write, and stops early once
 * that program has ended.
 */
#include "support/background_process.h"

#include <thread>

#include "support/test_support.h"

namespace kvd::test {

std::string WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                        BackgroundProcess* writer) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    // On an error file_size returns the largest value, so without the check of ec a missing file
    // would pass as filled.
    if (std::filesystem::file_size(path, ec) > 0 && !ec) return ReadFile(path);
    if (writer != nullptr && writer->Wait(std::chrono::milliseconds(0)) != -2) {
      // It may have written the file just before it ended.
      return std::filesystem::file_size(path, ec) > 0 && !ec ? ReadFile(path) : std::string();
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kvd::test
