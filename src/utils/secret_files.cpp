#include "utils/secret_files.h"

#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "utils/bounded_number.h"
#include "utils/scratch_folder.h"
#include "utils/text_file.h"

namespace kvd {
namespace {

constexpr const char* kBases[] = {kFtpScriptBase,      kFtpSessionScriptBase, kFtpCheckScriptBase,
                                  kFtpFetchScriptBase, kCurlConfigBase,       kS3ConfigBase};
constexpr const char* kScratchStems[] = {kVerifyScratchStem, kRestoreScratchStem, kCheckScratchStem};

// The process number in "BASE-PID" + ending (or "BASE-PID-SLOT" + ending)
// of one of bases; 0 for any other name.
template <std::size_t N>
int OwnerOf(const std::string& name, const char* const (&bases)[N], std::string_view ending) {
  for (const char* base : bases) {
    const std::string prefix = std::string(base) + "-";
    if (!name.starts_with(prefix) || !name.ends_with(ending) || name.size() < prefix.size() + ending.size()) continue;
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - ending.size());
    // "PID-SLOT": the slot must be a number too.
    const std::size_t dash = digits.find('-');
    if (dash != std::string::npos) {
      if (!ParseBoundedNumber(digits.substr(dash + 1)).value) continue;
      digits.resize(dash);
    }
    const BoundedNumber pid = ParseBoundedNumber(digits);
    if (pid.value && *pid.value > 0 && *pid.value <= 0x7FFFFFFF) return static_cast<int>(*pid.value);
  }
  return 0;
}

}  // namespace

SecretFile::SecretFile(const std::string& base, const std::vector<std::string>& lines, int slot)
    : name_(OwnSecretFileName(base, slot)) {
  WriteSecretFile(name_, lines);
}

SecretFile::~SecretFile() { platform::RemoveFile(name_); }

std::string OwnSecretFileName(const std::string& base, int slot) {
  return base + "-" + std::to_string(platform::CurrentProcessId()) + (slot > 0 ? "-" + std::to_string(slot) : "") +
         ".txt";
}

void RemoveLeftoverSecretFiles() {
  for (const char* base : kBases) platform::RemoveFile(std::string(base) + ".txt");
  std::vector<std::string> leftovers, leftoverFolders;
  {
    platform::DirectoryReader reader;
    if (platform::Failed(reader.Open("."))) return;
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) {
      const std::string name(entry.name);
      const bool folder = (entry.attributes & platform::kAttrDirectory) != 0;
      const int owner = folder ? OwnerOf(name, kScratchStems, "") : OwnerOf(name, kBases, ".txt");
      if (owner != 0 && owner != platform::CurrentProcessId() && !platform::ProcessRuns(owner)) {
        (folder ? leftoverFolders : leftovers).push_back(name);
      }
    }
  }
  for (const std::string& name : leftovers) platform::RemoveFile(name);
  for (const std::string& name : leftoverFolders) RemoveFolderAndFiles(name);
}

}  // namespace kvd
