// The point-in-time drill shared by the whole-run tests of every store:
// three nights of a folder under a shifted clock (a file changed each
// night, one deleted, one added, one that never changes), then
// kvd --restore --as-of each night from the server alone, compared file by
// file, byte for byte and with modification times, with what the folder
// held that night.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "e2e/kvd_runner.h"

namespace kvd::test {

class NightDrill {
 public:
  static constexpr int kNights = 3;
  using Night = std::function<ProcessResult(const std::map<std::string, std::string>& env,
                                            const std::vector<std::string>& prefix)>;

  NightDrill(const KvdInstall& kvd, std::filesystem::path data) : kvd_(kvd), data_(std::move(data)) {}

  // The night daysAgo before today as kvd under faketime names it.
  static std::string DateOf(int daysAgo) {
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400;
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y.%m.%d", &local);
    return text;
  }

  // A faketime prefix for the night n (0 the oldest), and a PATH on which
  // curl runs on the real clock: a signing or certificate check must not
  // see the shifted one.
  std::vector<std::string> Prefix(int n) const { return {"faketime", "-f", "-" + std::to_string(DaysAgo(n)) + "d"}; }
  std::map<std::string, std::string> RealClockCurl() const {
    const std::filesystem::path bin = kvd_.folder().parent_path() / "real-clock-bin";
    std::filesystem::create_directories(bin);
    WriteFile(bin / "curl", "#!/bin/sh\nunset LD_PRELOAD FAKETIME FAKETIME_NO_CACHE\nexec /usr/bin/curl \"$@\"\n");
    std::filesystem::permissions(bin / "curl", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    return {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
  }

  // Writes each night's folder and runs kvd on it: every night must end 0.
  // A few minutes before the run of a night daysAgo back, but never on the
  // day before it (a drill that starts just after midnight).
  static std::filesystem::file_time_type FileTimeOfNight(int daysAgo) {
    using namespace std::chrono;
    const auto night = system_clock::now() - hours(24 * daysAgo);
    const std::time_t nightTime = system_clock::to_time_t(night);
    std::tm local{};
    localtime_r(&nightTime, &local);
    local.tm_hour = local.tm_min = 0;
    local.tm_sec = 1;
    const auto midnight = system_clock::from_time_t(std::mktime(&local));
    const auto when = std::max(night - minutes(5), midnight);
    return std::filesystem::file_time_type::clock::now() - (system_clock::now() - when);
  }

  void RunNights(const std::map<std::string, std::string>& env = {}) {
    std::filesystem::remove_all(data_);
    held_.clear();
    for (int n = 0; n < kNights; ++n) {
      std::map<std::string, std::string> files;
      files["steady.txt"] = "never changes";
      files["sub dir/changed.bin"] = std::string(1000 + n * 3, static_cast<char>('a' + n)) + " night " + std::to_string(n);
      if (n < 2) files["deleted.txt"] = "gone on the last night";
      if (n >= 1) files["nested/added.txt"] = "added on the second night";
      for (const auto& [path, content] : files) {
        const std::filesystem::path file = data_ / path;
        const bool unchanged = !held_.empty() && held_.back().count(path) && held_.back().at(path).content == content;
        if (unchanged) continue;  // untouched: keeps its content and time
        std::filesystem::create_directories(file.parent_path());
        WriteFile(file, content);
        std::filesystem::last_write_time(file, FileTimeOfNight(DaysAgo(n)));
      }
      if (n == 2) std::filesystem::remove(data_ / "deleted.txt");
      std::map<std::string, Held> night;
      for (const auto& [path, content] : files) {
        night[path] = {content, std::filesystem::last_write_time(data_ / path)};
      }
      held_.push_back(night);
      // The files' own times as they are: faketime would shift them too.
      std::map<std::string, std::string> nightEnv = env;
      nightEnv["NO_FAKE_STAT"] = "1";
      const ProcessResult r = kvd_.Run(nightEnv, Prefix(n));
      ASSERT_EQ(r.exitCode, 0) << "night " << n << ": " << r.err << kvd_.Log();
    }
  }

  // Restores night n into to (from the server alone: archive/ goes first)
  // and checks it holds exactly that night's folder.
  void ExpectRestored(int n, const std::filesystem::path& to, const std::vector<std::string>& extra = {},
                      const std::map<std::string, std::string>& env = {}) {
    SCOPED_TRACE("as of night " + std::to_string(n) + " (" + DateOf(DaysAgo(n)) + ")");
    std::filesystem::remove_all(kvd_.folder() / "archive");
    std::vector<std::string> args{"--restore", "--as-of", DateOf(DaysAgo(n)), "--to", to.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult r = kvd_.Run(env, {}, args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("Restored " + std::to_string(held_[n].size()) + " files (")) << r.out;
    EXPECT_NE(r.out.find(" of the folder on " + DateOf(DaysAgo(n)) + " from "), std::string::npos) << r.out;
    const std::filesystem::path below = to / data_.relative_path();
    std::map<std::string, Held> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(to)) {
      if (e.is_directory()) continue;
      const std::string name = e.path().filename().string();
      if (e.path().parent_path() == to && name.starts_with(".kvd-restore")) {
        ADD_FAILURE() << "left in the folder: " << name;
        continue;
      }
      found[std::filesystem::relative(e.path(), below).generic_string()] = {ReadFile(e.path()),
                                                                           std::filesystem::last_write_time(e.path())};
    }
    EXPECT_EQ(Names(found), Names(held_[n])) << "no more files, no fewer";
    using std::chrono::floor;
    using std::chrono::seconds;
    for (const auto& [path, held] : held_[n]) {
      if (!found.count(path)) continue;
      EXPECT_TRUE(found[path].content == held.content) << path;
      EXPECT_EQ(floor<seconds>(found[path].time), floor<seconds>(held.time)) << path;  // tar keeps whole seconds
    }
  }

  // An age key pair for the encrypted rows: the identity at key, its
  // recipient in recipients.
  static void MakeAgeKey(const std::filesystem::path& key, const std::filesystem::path& recipients) {
    const ProcessResult made = RunProcess({"age-keygen", "-o", key.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const ProcessResult pub = RunProcess({"age-keygen", "-y", key.string()});
    ASSERT_EQ(pub.exitCode, 0) << pub.err;
    WriteFile(recipients, pub.out);
  }

  static int DaysAgo(int n) { return kNights - 1 - n; }

 private:
  struct Held {
    std::string content;
    std::filesystem::file_time_type time;
  };
  static std::string Names(const std::map<std::string, Held>& files) {
    std::string text;
    for (const auto& [path, held] : files) text += path + "\n";
    return text;
  }

  const KvdInstall& kvd_;
  std::filesystem::path data_;
  std::vector<std::map<std::string, Held>> held_;
};

}  // namespace kvd::test
