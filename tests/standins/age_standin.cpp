// age.exe for the Windows tests: takes --encrypt --recipients-file FILE as
// the archiving step gives them (and --output FILE and an input file, as
// the index is encrypted), records how it was started and the recipients it
// read, and writes to its standard output (or FILE) a header line naming
// them, then its standard input (or the input file) unchanged: what passed
// through can be checked, nothing here is secret. No readable recipient:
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
  std::string outputFile;
  std::string inputFile;
  bool encrypt = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--encrypt") encrypt = true;
    else if (a == "--recipients-file" && i + 1 < argc) recipientsFile = argv[++i];
    else if (a == "--output" && i + 1 < argc) outputFile = argv[++i];
    else if (!a.starts_with("-") && inputFile.empty()) inputFile = a;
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
  std::FILE* from = inputFile.empty() ? stdin : std::fopen(inputFile.c_str(), "rb");
  std::FILE* to = outputFile.empty() ? stdout : std::fopen(outputFile.c_str(), "wb");
  if (from == nullptr || to == nullptr) return 1;
  const std::string header = "age stand-in to " + recipients + "\n";
  if (std::fwrite(header.data(), 1, header.size(), to) != header.size()) return 1;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, from)) > 0;) {
    if (std::fwrite(buffer, 1, got, to) != got) return 1;
  }
  const bool read = !std::ferror(from);
  return std::fflush(to) == 0 && read && (to == stdout || std::fclose(to) == 0) ? 0 : 1;
}
