// kvd: one unattended backup run per start.
#include <cstdio>
#include <cstring>

#include "app/run_frame.h"
#include "platform/application.h"

int main(int argc, char** argv) {
  // A scheduler line with a stray argument must not pass for a backup.
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("kvd %s\n", KVD_VERSION);
      return 0;
    }
    std::fputs("usage: kvd [--version] (without arguments: one backup run set up by kvd.ini beside the program)\n",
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
