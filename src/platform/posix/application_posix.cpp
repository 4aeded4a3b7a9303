// Headless application: there is no display, so the window exists only as
// its geometry, the termination signals take the place of the quit message
// and the end-of-session notice, and reports go to standard error.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/application.h"
#include "platform/warning_console.h"

namespace kvd::platform {
namespace {

// Lock-free, so the handler may set it; atomic, so a helper thread's
// tools see the request too.
std::atomic<bool> g_signalled = false;
static_assert(std::atomic<bool>::is_always_lock_free);
bool g_quitPosted = false;
std::atomic<bool> g_terminating = false;

extern "C" void OnTerminationSignal(int) { g_signalled = true; }

void WriteStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void InitializeApplication() {
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // Started under nohup (SIGHUP ignored): the user asked us to outlive
    // the terminal, so a hangup stays ignored.
    struct sigaction current {};
    if (sig == SIGHUP && sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  // A peer that closes its end must surface as a write error, not kill us.
  signal(SIGPIPE, SIG_IGN);
  // Some schedulers and wrappers ignore SIGCHLD, and exec keeps that: the
  // system would then collect every tool itself and no tool's end could be
  // read. Before any tool starts.
  signal(SIGCHLD, SIG_DFL);
}

Size PrimaryScreenSize() { return {}; }

Size WindowOuterSize(Size client) { return {client.width + 6, client.height + 25}; }

void ShowMainWindow(const std::string&, int, int, Size) {}

void ProcessMessages() {
  if (g_signalled) g_terminating = true;
}

bool IsTerminating() {
  ProcessMessages();
  return g_terminating;
}

void RequestTerminate() { g_quitPosted = true; }

void RunMessageLoop() {
  // The run happens before the loop is entered and always ends by asking
  // for the quit, so there is nothing to wait for here.
  g_quitPosted = false;
}

void ShowErrorReport(const std::string& title, const std::string& message) {
  WriteStderr(title + ": " + message + "\n");
}

void WriteWarningToConsole(const std::string& message) { WriteStderr("kvd: warning: " + message + "\n"); }

void PassOnToolText(const std::string& text) { WriteStderr(text); }

}  // namespace kvd::platform
