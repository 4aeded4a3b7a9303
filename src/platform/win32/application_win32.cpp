// The application object and its one window: a fixed-size frame with no
// content that is shown for the length of the run. Messages are handled
// only while a tool is awaited (ProcessMessages) and in the final loop.
#include "platform/win32/windows_win32.h"
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/application.h"
#include "platform/warning_console.h"
#include "platform/win32/window_win32.h"

namespace kvd::platform {
namespace {

constexpr char kWindowClass[] = "OrvaneRunFrame";
// Single border, caption, system menu and minimise box: not resizable.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kExStyle = 0;

HWND g_window = nullptr;
// A quit message was taken or the session ends; helper threads read it.
std::atomic<bool> g_terminating = false;
// Messages are the main thread's: it made the window. Static initialisation
// runs there.
const DWORD g_mainThread = GetCurrentThreadId();
bool g_quitRequested = false;   // the run asked for the end of the application

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
      // Closing during the run only hides the window; the run goes on.
      ShowWindow(hwnd, SW_HIDE);
      return 0;
    case WM_QUERYENDSESSION:
      g_terminating = true;
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) g_terminating = true;
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// Whether this process's window station is the one a user sees. A
// scheduled task without a desktop has an invisible one: a message box
// there would wait for ever for a click nobody can give.
bool InteractiveDesktop() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void WriteStandardError(const std::string& text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

namespace win32 {
HWND OwnerWindow() { return g_window; }
}  // namespace win32

void InitializeApplication() {
  // Some shell handlers that ShellExecuteExA may call need COM.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  WNDCLASSA wc{};
  wc.lpfnWndProc = FrameProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  RegisterClassA(&wc);
}

Size PrimaryScreenSize() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

Size WindowOuterSize(Size client) {
  RECT r{0, 0, client.width, client.height};
  AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  return {r.right - r.left, r.bottom - r.top};
}

void ShowMainWindow(const std::string& caption, int left, int top, Size outer) {
  if (g_window == nullptr) {
    g_window = CreateWindowExA(kExStyle, kWindowClass, caption.c_str(), kStyle, left, top,
                               outer.width, outer.height, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (g_window == nullptr) return;  // no desktop: the run goes on without a window
  } else {
    SetWindowTextA(g_window, caption.c_str());
    SetWindowPos(g_window, nullptr, left, top, outer.width, outer.height, SWP_NOZORDER);
  }
  ShowWindow(g_window, SW_SHOWNORMAL);
  UpdateWindow(g_window);
}

void ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      g_terminating = true;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Asked in the run's waits (tools, mail): taking what is pending there is
// how a quit message or the end-of-session notice reaches them, and it keeps
// the window alive meanwhile.
// Taking messages costs a trip to the window system, and a mail wait asks
// once per line read: at most every 50 ms is soon enough.
bool IsTerminating() {
  if (GetCurrentThreadId() != g_mainThread) return g_terminating;
  static ULONGLONG lastLook = 0;
  const ULONGLONG now = GetTickCount64();
  if (now - lastLook >= 50) {
    lastLook = now;
    ProcessMessages();
  }
  return g_terminating;
}

// The quit message is posted when the loop is entered: posted now, it would
// close the error report's message box the moment it opened.
void RequestTerminate() { g_quitRequested = true; }

void RunMessageLoop() {
  if (g_quitRequested) PostQuitMessage(0);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (g_window != nullptr) {
    DestroyWindow(g_window);
    g_window = nullptr;
  }
}

void ShowErrorReport(const std::string& title, const std::string& message) {
  if (InteractiveDesktop()) {
    MessageBoxA(g_window, message.c_str(), title.c_str(), MB_OK | MB_ICONSTOP);
  } else {
    WriteStandardError(title + ": " + message + "\r\n");
  }
}

void WriteWarningToConsole(const std::string& message) {
  WriteStandardError("kvd: warning: " + message + "\r\n");
}

void PassOnToolText(const std::string& text) { WriteStandardError(text); }

}  // namespace kvd::platform
