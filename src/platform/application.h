// The application object and its one window. On Windows a real fixed-size
// window with a message loop; on POSIX headless, where the termination
// signals stand in for the quit message and the end-of-session notice.
#pragma once

#include <functional>
#include <string>

namespace kvd::platform {

struct Size {
  int width = 0;
  int height = 0;
};

void InitializeApplication();

Size PrimaryScreenSize();
// Outer size of a fixed-border window with this client area.
Size WindowOuterSize(Size client);
// Creates (once) and shows the main window at this place and size.
void ShowMainWindow(const std::string& caption, int left, int top, Size outer);

// Dispatch what is pending without blocking.
void ProcessMessages();
// True once a quit message was taken, the session is ending, or (POSIX)
// SIGTERM, SIGINT or SIGHUP arrived. Any thread may ask; only the thread
// that initialized the application takes pending messages while asking, so
// a helper thread learns of a quit once the main thread has looked.
bool IsTerminating();
// Ask the message loop to end (posts the quit message).
void RequestTerminate();
// Runs until the end was requested.
void RunMessageLoop();

// Shows an error to the user: a stop message box, or "title: message" on
// standard error where there is no display.
void ShowErrorReport(const std::string& title, const std::string& message);
// A warning about something left out without stopping: on standard error
// where there is one, and to the warning sink when one is set.
void ShowWarning(const std::string& message);
// Text a tool printed that the program read but does not understand,
// passed on as it is: to standard error where there is one.
void PassOnToolText(const std::string& text);
// Where warnings go besides the console (the run's log while it is open);
// an empty sink removes it. Warnings are given on one thread at a time; a
// sink that throws makes ShowWarning throw.
using WarningSink = std::function<void(const std::string& message)>;
void SetWarningSink(WarningSink sink);

}  // namespace kvd::platform
