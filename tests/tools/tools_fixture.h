// What the tool tests share: the tools start in the current directory and
// are found on PATH, so tests switch both for their own duration.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "support/test_support.h"

namespace kvd::test {

class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& dir) : old_(platform::CurrentDirectory()) {
    if (!platform::ChangeCurrentDirectory(dir)) throw std::runtime_error("cannot enter " + dir);
  }
  ~ScopedCurrentDirectory() { platform::ChangeCurrentDirectory(old_); }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::string old_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    SetEnv(name, value);
  }
  ~ScopedEnv() {
    if (old_) SetEnv(name_, *old_);
    else UnsetEnv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// PATH with dir searched first.
inline std::string PathWithFirst(const std::filesystem::path& dir) {
  const char* old = std::getenv("PATH");
  return dir.string() + kPathListSeparator + (old ? old : "/usr/bin:/bin");
}

}  // namespace kvd::test
