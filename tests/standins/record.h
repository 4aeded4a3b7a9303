// What every stand-in notes for the test that started it: the command line
// after the program's own name, exactly as it arrived, and the folder it
// was started in. Appended to NAME.record in that folder.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace kvd::standin {

// The command line less the program name (quoted or not) and the blanks after it.
inline std::string ArgumentString() {
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

inline std::string CurrentFolder() {
  char buf[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  return std::string(buf, n < sizeof buf ? n : 0);
}

inline void Record(const char* name, const std::string& extra = {}) {
  const std::string path = std::string(name) + ".record";
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return;
  const std::string text = "args=" + ArgumentString() + "\ncwd=" + CurrentFolder() + "\n" + extra;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace kvd::standin
