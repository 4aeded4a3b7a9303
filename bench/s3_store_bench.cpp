// Times one upload of a file through kvd's S3 store, the way a run sends
// its archive (Content-MD5, HEAD proof, multipart above the part size), for
// bench/compare_s3.sh. The keys come from the gateway's env file, never the
// command line. Run it in a folder of its own: it writes curl's
// configuration there.
//
//   s3_store_bench GATEWAY_ENV BUCKET FILE PART_SIZE_BYTES
// prints the seconds the store took, how the copy was proven, and the CPU
// seconds kvd itself and its curls spent meanwhile (on a machine of two
// cores they take them from the gateway's).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "digest/md5.h"
#include "platform/file_read.h"
#include "upload/s3_store.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: s3_store_bench GATEWAY_ENV BUCKET FILE PART_SIZE_BYTES\n");
    return 2;
  }
  std::map<std::string, std::string> env;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  kvd::S3Config config;
  std::string why;
  const auto endpoint = kvd::ParseS3Endpoint(env["S3_ENDPOINT"], why);
  if (!endpoint) {
    std::fprintf(stderr, "endpoint: %s\n", why.c_str());
    return 2;
  }
  config.target.endpoint = *endpoint;
  config.target.bucket = argv[2];
  config.prefix = "bench/";
  config.accessKey = env["S3_ACCESS_KEY"];
  config.secretKey = env["S3_SECRET_KEY"];
  config.caFile = env["S3_CA_FILE"];
  config.partSize = std::stoll(argv[4]);
  const std::string file = argv[3];
  const auto size = kvd::platform::EntrySize(file);
  if (!size) {
    std::fprintf(stderr, "no file %s\n", file.c_str());
    return 2;
  }
  try {
    // A run takes the archive's MD5 while tar writes it; the upload starts with it.
    kvd::S3Store store(config);
    store.KnowDigest(file, kvd::MD5OfFile(file));
    rusage selfBefore{};
    getrusage(RUSAGE_SELF, &selfBefore);
    const auto start = std::chrono::steady_clock::now();
    const kvd::CopyProof proof = store.Store(file, *size);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage self{}, curls{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &curls);
    auto cpu = [](const rusage& r) {
      return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    std::printf("%.3f %s, cpu: kvd %.2f s, curls %.2f s\n", took.count(),
                proof == kvd::CopyProof::kContent ? "content" : "size", cpu(self) - cpu(selfBefore), cpu(curls));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
