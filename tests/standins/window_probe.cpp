// winprobe.exe, the tests' eyes on the Windows desktop under wine:
//   winprobe window CAPTION MS [raise]  waits for a top-level window with
//                                this caption, prints its geometry and
//                                (raise) brings it to the top for a picture
//   winprobe report TITLE MS     waits for a message box with this title,
//                                prints its text and presses its OK button
//   winprobe endsession CAPTION MS  tells that window the session ends
//   winprobe dialogs             prints the titles of all visible dialogs
// Exit 0 when found, 1 when the time ran out.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HWND WaitFor(const char* className, const char* caption, int ms) {
  for (int waited = 0; waited <= ms; waited += 50) {
    if (HWND w = FindWindowA(className, caption)) return w;
    Sleep(50);
  }
  return nullptr;
}

BOOL CALLBACK CollectStatic(HWND child, LPARAM text) {
  char cls[64] = {};
  GetClassNameA(child, cls, sizeof cls);
  char buf[1024] = {};
  GetWindowTextA(child, buf, sizeof buf);
  if (lstrcmpiA(cls, "Static") == 0 && buf[0] != '\0') {
    *reinterpret_cast<std::string*>(text) += buf;
  }
  return TRUE;
}

BOOL CALLBACK ListDialogs(HWND w, LPARAM) {
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (IsWindowVisible(w) && std::string(cls) == "#32770") {
    char title[256] = {};
    GetWindowTextA(w, title, sizeof title);
    std::printf("dialog %s\n", title);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const int ms = argc > 3 ? std::atoi(argv[3]) : 10000;
  if (what == "window" && argc > 2) {
    HWND w = WaitFor(nullptr, argv[2], ms);
    if (w == nullptr) return 1;
    RECT client{}, outer{};
    GetClientRect(w, &client);
    GetWindowRect(w, &outer);
    char caption[256] = {};
    GetWindowTextA(w, caption, sizeof caption);
    const LONG style = GetWindowLongA(w, GWL_STYLE);
    std::printf("caption %s\nclient %ld %ld\nwindow %ld %ld %ld %ld\nscreen %d %d\nvisible %d\n"
                "resizable %d\nmaximizable %d\nminimizable %d\n",
                caption, client.right - client.left, client.bottom - client.top, outer.left,
                outer.top, outer.right - outer.left, outer.bottom - outer.top,
                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                IsWindowVisible(w) ? 1 : 0, (style & WS_THICKFRAME) ? 1 : 0,
                (style & WS_MAXIMIZEBOX) ? 1 : 0, (style & WS_MINIMIZEBOX) ? 1 : 0);
    std::fflush(stdout);
    if (argc > 4 && std::string(argv[4]) == "raise") {
      SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      Sleep(500);  // let the display redraw it
    }
    return 0;
  }
  if (what == "report" && argc > 2) {
    HWND box = WaitFor("#32770", argv[2], ms);
    if (box == nullptr) return 1;
    std::string text;
    EnumChildWindows(box, CollectStatic, reinterpret_cast<LPARAM>(&text));
    std::printf("text %s\n", text.c_str());
    std::fflush(stdout);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return 0;
  }
  if (what == "endsession" && argc > 2) {
    HWND w = WaitFor(nullptr, argv[2], ms);
    if (w == nullptr) return 1;
    // As Windows does at log-off: ask, then announce the end. The window
    // answers only while its program processes messages.
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer);
    SendMessageTimeoutA(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer);
    std::printf("answer %d\n", static_cast<int>(answer));
    return 0;
  }
  if (what == "dialogs") {
    EnumWindows(ListDialogs, 0);
    return 0;
  }
  std::fprintf(stderr, "usage: winprobe window CAPTION MS | report TITLE MS | dialogs\n");
  return 2;
}
