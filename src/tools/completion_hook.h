// The optional hooks: web requests that tell a monitor a run started, is
// done (only after a verified upload) or failed.
#pragma once

#include <cstdint>
#include <string>

namespace kvd {

// A monitor that never answers must not hold the run: a hook is stopped
// when it moves almost nothing for the stall bound (the tool launcher's
// rule, with the [ftp] timeout) or runs longer than its total bound.
inline constexpr int kDefaultHookTimeoutSeconds = 300;
struct HookBounds {
  int stallSeconds = 120;
  int totalSeconds = kDefaultHookTimeoutSeconds;
};

// What a hook's placeholders stand for, so a monitor's URL can carry the
// run's outcome.
struct HookFigures {
  std::string status;        // {status}: "started", "complete" or "failed"
  int files = 0;             // {files}: files listed
  std::uint64_t bytes = 0;   // {bytes}: their total size
  std::int64_t seconds = 0;  // {seconds}: whole seconds since the run began
  std::string error;         // {error}: why it failed, URL-encoded
};

// The argument string with {status}, {files}, {bytes}, {seconds} and
// {error} replaced; any other text, braces included, stays as it is.
std::string WithHookFigures(const std::string& arguments, const HookFigures& figures);

// Runs the fetcher (wget) with the configured argument string, unless it is empty.
// A fetcher that cannot start, ends with a failure or is stopped for a
// bound is a warning naming the hook (what); the backup itself goes on or
// is done.
void RunCompletionHook(const std::string& wget, const char* what = "the completion hook",
                       const HookBounds& bounds = {});

}  // namespace kvd
