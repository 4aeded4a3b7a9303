// kvd: one unattended backup run per start.
#include "app/run_frame.h"
#include "platform/application.h"

int main() {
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
