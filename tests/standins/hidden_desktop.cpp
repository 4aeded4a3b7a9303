// hiddendesk.exe PROGRAM: runs PROGRAM on a desktop of a window station of
// its own that no user sees, as a scheduled task without a desktop runs,
// passes its standard streams through and ends with its exit code.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HWINSTA station = CreateWindowStationA("kvdtest", 0, WINSTA_ALL_ACCESS, nullptr);
  if (station == nullptr) {
    std::fprintf(stderr, "hiddendesk: no window station (%lu)\n", GetLastError());
    return 2;
  }
  HWINSTA own = GetProcessWindowStation();
  SetProcessWindowStation(station);
  HDESK desk = CreateDesktopA("Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  SetProcessWindowStation(own);
  if (desk == nullptr) {
    std::fprintf(stderr, "hiddendesk: no desktop (%lu)\n", GetLastError());
    return 2;
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  char desktop[] = "kvdtest\\Default";
  si.lpDesktop = desktop;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string command = std::string("\"") + argv[1] + "\"";
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "hiddendesk: cannot start %s (%lu)\n", argv[1], GetLastError());
    return 2;
  }
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 2;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
