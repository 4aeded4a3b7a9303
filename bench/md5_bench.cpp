// md5_bench FILE: prints the file's digest as the run computes it, so a
// script can time it against md5sum and openssl on the same file.
#include <cstdio>
#include <exception>

#include "digest/md5.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: md5_bench FILE\n");
    return 2;
  }
  try {
    std::printf("%s\n", kvd::MD5OfFile(argv[1]).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "md5_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
