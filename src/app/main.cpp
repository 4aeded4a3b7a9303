// kvd: one unattended backup run per start; kvd --check looks the set-up
// over instead, kvd --verify and kvd --restore fetch archives back.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/check.h"
#include "app/round_trip.h"
#include "app/run_frame.h"
#include "platform/application.h"
#include "platform/event_log.h"
#include "platform/file_system.h"
#include "utils/file_names.h"

namespace {

int Check(bool testMail) {
  kvd::platform::InitializeApplication();
  bool allHold = true;
  for (const kvd::CheckLine& line : kvd::CheckSetup(kvd::platform::ProgramPath(), testMail,
                                                    kvd::platform::SystemClock(),
                                                    kvd::platform::UserLocale())) {
    std::printf("%s\n", kvd::CheckLineText(line).c_str());
    allHold = allHold && line.problem.empty();
  }
  std::fflush(stdout);
  return allHold ? 0 : 1;
}

// --verify [ARCHIVE] [--identity FILE] and --restore ARCHIVE --to FOLDER
// [--identity FILE] [--force]; nothing when the arguments do not fit.
// Paths are made absolute here, before the program's folder becomes the
// current directory.
std::optional<kvd::RoundTripRequest> RoundTripArguments(int argc, char** argv, bool restore) {
  kvd::RoundTripRequest request;
  const std::string here = kvd::platform::CurrentDirectory();
  bool haveFolder = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--identity" && i + 1 < argc && request.identity.empty()) {
      request.identity = kvd::AbsolutePath(here, argv[++i]);
    } else if (restore && arg == "--to" && i + 1 < argc && !haveFolder) {
      request.folder = kvd::AbsolutePath(here, argv[++i]);
      haveFolder = !request.folder.empty();
    } else if (restore && arg == "--force" && !request.force) {
      request.force = true;
    } else if (!arg.starts_with("--") && request.archive.empty() && !arg.empty()) {
      request.archive = arg;
    } else {
      return std::nullopt;
    }
  }
  if (restore && (request.archive.empty() || !haveFolder)) return std::nullopt;
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  // A scheduler line with a stray argument must not pass for a backup.
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("kvd %s\n", KVD_VERSION);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--register-event-source") == 0) {
      const std::string problem = kvd::platform::RegisterEventLogSource();
      if (!problem.empty()) {
        std::fprintf(stderr, "kvd: the event log source kvd is not registered: %s\n", problem.c_str());
        return 1;
      }
      std::printf("The event log source kvd is registered.\n");
      return 0;
    }
    if (std::strcmp(argv[1], "--check") == 0 &&
        (argc == 2 || (argc == 3 && std::strcmp(argv[2], "--mail") == 0))) {
      return Check(argc == 3);
    }
    for (const bool restore : {false, true}) {
      if (std::strcmp(argv[1], restore ? "--restore" : "--verify") != 0) continue;
      if (const std::optional<kvd::RoundTripRequest> request = RoundTripArguments(argc, argv, restore)) {
        kvd::platform::InitializeApplication();
        const std::string program = kvd::platform::ProgramPath();
        return restore ? kvd::RestoreCommand(program, *request) : kvd::VerifyCommand(program, *request);
      }
    }
    std::fputs("usage: kvd [--version | --check [--mail] | --register-event-source | --verify [ARCHIVE] "
               "[--identity FILE] | --restore ARCHIVE --to FOLDER [--identity FILE] [--force]] (without arguments: "
               "one backup run set up by kvd.ini beside the program)\n",
               stderr);
    return 2;
  }
  kvd::platform::InitializeApplication();
  bool ok;
  {
    kvd::RunFrame frame(kvd::platform::SystemClock(), kvd::platform::UserLocale());
    ok = frame.Run();
  }
  kvd::platform::RunMessageLoop();
  // Schedulers see a run stopped by an error.
  return ok ? 0 : 1;
}
