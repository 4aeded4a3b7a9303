// wget.exe for the Windows tests: records how it was started and ends with
// the code "--exit=N" asks for (0 otherwise), so a test can see a hook or a
// tool that ends with 259, the code Windows also uses for "still running".
#include <cstdlib>
#include <string>

#include "record.h"

int main(int argc, char** argv) {
  kvd::standin::Record("wget");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--exit=", 0) == 0) return std::atoi(a.c_str() + 7);
  }
  return 0;
}
