// kvd: one unattended backup run per start; kvd --check looks the set-up
// over instead.
#include <cstdio>
#include <cstring>

#include "app/check.h"
#include "app/run_frame.h"
#include "platform/application.h"
#include "platform/event_log.h"
#include "platform/file_system.h"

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
    std::fputs("usage: kvd [--version | --check [--mail] | --register-event-source] (without arguments: one backup run set up by "
               "kvd.ini beside the program)\n",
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
