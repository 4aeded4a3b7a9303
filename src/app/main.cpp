// kvd: one unattended backup run per start.
#include "app/frm_main.h"
#include "platform/application.h"

int main() {
  kvd::platform::InitializeApplication();
  bool ok;
  {
    kvd::TfrmMain frmMain(kvd::platform::SystemClock(), kvd::platform::UserLocale());
    ok = frmMain.FormCreate();
  }
  kvd::platform::RunMessageLoop();
  // Schedulers see a run stopped by an error.
  return ok ? 0 : 1;
}
