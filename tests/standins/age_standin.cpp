// age.exe for the Windows tests: takes --encrypt --recipients-file FILE as
// the archiving step gives them, records how it was started and the
// recipients it read, and writes to its standard output a header line
// naming them, then its standard input unchanged: what passed through the
// pipeline can be checked, nothing here is secret. No readable recipient:
// exit status 1, as age has.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "record.h"

int main(int argc, char** argv) {
  std::string recipientsFile;
  bool encrypt = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--encrypt") encrypt = true;
    else if (a == "--recipients-file" && i + 1 < argc) recipientsFile = argv[++i];
    else {
      std::fprintf(stderr, "age: unknown argument %s\n", a.c_str());
      return 1;
    }
  }
  std::string recipients;
  std::ifstream in(recipientsFile, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    recipients += (recipients.empty() ? "" : " ") + line;
  }
  kvd::standin::Record("age", "recipients=" + recipients + "\n");
  if (!encrypt || recipients.empty()) return 1;
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  const std::string header = "age stand-in to " + recipients + "\n";
  if (std::fwrite(header.data(), 1, header.size(), stdout) != header.size()) return 1;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
    if (std::fwrite(buffer, 1, got, stdout) != got) return 1;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdin) ? 0 : 1;
}
