#include "utils/secret_files.h"

#include <chrono>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "utils/bounded_number.h"
#include "utils/errors.h"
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

// The process number in "kvd-PID.lock"; 0 for any other name.
int OwnerOfLockFile(const std::string& name) {
  constexpr std::string_view prefix = "kvd-", ending = ".lock";
  if (!name.starts_with(prefix) || !name.ends_with(ending) || name.size() <= prefix.size() + ending.size()) return 0;
  const BoundedNumber pid = ParseBoundedNumber(name.substr(prefix.size(), name.size() - prefix.size() - ending.size()));
  return pid.value && *pid.value > 0 && *pid.value <= 0x7FFFFFFF ? static_cast<int>(*pid.value) : 0;
}

// This process's lock, from its first secret file or private folder to its
// end; at a normal end its file goes too.
class OwnerLock {
 public:
  ~OwnerLock() { lock_.RemoveWhileHeld(path_); }
  bool Held() const { return lock_.Held(); }

  void Hold() {
    if (lock_.Held()) return;
    const std::string name = OwnerLockFileName(platform::CurrentProcessId());
    platform::ErrorCode code = platform::ErrorCode::kNone;
    // Another process's sweep holds it for the moment it takes to remove
    // what an earlier process of this number left.
    for (int attempt = 0; attempt < 100; ++attempt) {
      code = lock_.Take(name);
      if (code != platform::ErrorCode::kSharingViolation) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (code == platform::ErrorCode::kSharingViolation) {
      throw Exception("Cannot take the lock file " + name + ": another process numbered " +
                      std::to_string(platform::CurrentProcessId()) +
                      " holds it (a kvd of another container working in this folder?)");
    }
    if (platform::Failed(code)) {
      throw Exception("Cannot make the lock file " + name + " in the program's folder: " +
                      InOutError::MessageFor(code));
    }
    const std::string here = platform::CurrentDirectory();
    path_ = here.empty() ? name : platform::JoinPath(here, name);
  }

 private:
  platform::FileLock lock_;
  std::string path_;
};

OwnerLock& TheOwnerLock() {
  static OwnerLock lock;
  return lock;
}

// What one process left in the current directory.
struct Leftovers {
  std::vector<std::string> files, folders;
};

}  // namespace

SecretFile::SecretFile(const std::string& base, const std::vector<std::string>& lines, int slot)
    : name_(OwnSecretFileName(base, slot)) {
  WriteSecretFile(name_, lines);
}

SecretFile::~SecretFile() { platform::RemoveFile(name_); }

std::string OwnSecretFileName(const std::string& base, int slot) {
  HoldOwnerLock();
  return base + "-" + std::to_string(platform::CurrentProcessId()) + (slot > 0 ? "-" + std::to_string(slot) : "") +
         ".txt";
}

std::string OwnerLockFileName(int pid) { return "kvd-" + std::to_string(pid) + ".lock"; }

void HoldOwnerLock() { TheOwnerLock().Hold(); }

void RemoveLeftoverSecretFiles() {
  for (const char* base : kBases) platform::RemoveFile(std::string(base) + ".txt");
  std::map<int, Leftovers> byOwner;
  {
    platform::DirectoryReader reader;
    if (platform::Failed(reader.Open("."))) return;
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) {
      const std::string name(entry.name);
      if (entry.attributes & platform::kAttrDirectory) {
        if (const int owner = OwnerOf(name, kScratchStems, "")) byOwner[owner].folders.push_back(name);
      } else if (const int owner = OwnerOf(name, kBases, ".txt")) {
        byOwner[owner].files.push_back(name);
      } else if (const int owner = OwnerOfLockFile(name)) {
        byOwner[owner];
      }
    }
  }
  for (const auto& [owner, left] : byOwner) {
    if (owner == platform::CurrentProcessId() && TheOwnerLock().Held()) continue;
    // Held while the files go: a new process of that number waits for it
    // before it makes any. A lock that cannot be had is its owner's.
    platform::FileLock lock;
    const std::string lockName = OwnerLockFileName(owner);
    if (platform::Failed(lock.Take(lockName))) continue;
    for (const std::string& name : left.files) platform::RemoveFile(name);
    for (const std::string& name : left.folders) RemoveFolderAndFiles(name);
    lock.RemoveWhileHeld(lockName);
  }
}

}  // namespace kvd
