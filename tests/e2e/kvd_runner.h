// Runs the built kvd as a user would: copied alone into a fresh folder and
// started from another current directory.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"

namespace kvd::test {

class KvdInstall {
 public:
  KvdInstall();
  const std::filesystem::path& folder() const { return folder_; }
  // The current directory runs start from.
  const std::filesystem::path& elsewhere() const { return elsewhere_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }
  std::string Log() const { return ReadFile(folder_ / "log" / "kvd.log"); }
  void WriteIni(const std::string& text) const { WriteFile(folder_ / "kvd.ini", text); }

  // Starts kvd from elsewhere with LC_ALL=C, plus env, and waits for it.
  ProcessResult Run(const std::map<std::string, std::string>& env = {},
                    const std::vector<std::string>& prefix = {},
                    const std::vector<std::string>& args = {}) const;

 private:
  TempDir dir_;
  TempDir elsewhere_;
  std::filesystem::path folder_;
};

// The block a run writes, with the date-time texts of LC_ALL=C.
std::string BlockPattern(const std::vector<std::string>& lines);

}  // namespace kvd::test
