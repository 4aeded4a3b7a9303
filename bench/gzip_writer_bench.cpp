// gzip_writer_bench make FILE MB: writes MB megabytes of nightly-index
//   lines ("HOLDER SIZE MTIME PATH") of a generated folder tree, walked in
//   order, so neighbouring lines share their folders as in a real index.
// gzip_writer_bench FILE OUT: compresses FILE line by line, as the index
//   writer will feed it, into OUT, and prints the bytes in and out and the
//   seconds of the compression alone (the file is read beforehand), so
//   bench/compare_gzip.sh can set them beside gzip and pigz.
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "digest/gzip_writer.h"

namespace {

void WalkFolder(std::mt19937& random, const std::string& folder, int depth, std::string& out,
                std::size_t size) {
  static const char* const kWords[] = {"docs", "src", "photos", "2023", "projects", "mail", "archive",
                                       "Invoices", "backup", "data", "notes", "reports", "build", "assets"};
  static const char* const kExtensions[] = {".txt", ".jpg", ".pdf", ".cpp", ".h", ".docx", ".xlsx", ".png"};
  const int files = static_cast<int>(random() % 40);
  for (int i = 0; i < files && out.size() < size; ++i) {
    const char* holder = random() % 4 == 0 ? "2027.01.03" : random() % 3 == 0 ? "2026.12.28" : "2027.01.04";
    const unsigned long long bytes = random() % (1ull << (random() % 31));
    const unsigned long long mtime = 1600000000ull + random() % 100000000ull;
    out += std::string(holder) + " " + std::to_string(bytes) + " " + std::to_string(mtime) + " " + folder +
           kWords[random() % 14] + "_" + std::to_string(random() % 1000) + kExtensions[random() % 8] + "\n";
  }
  if (depth >= 6) return;
  const int folders = static_cast<int>(random() % (depth < 2 ? 12 : 5));
  for (int i = 0; i < folders && out.size() < size; ++i) {
    WalkFolder(random, folder + kWords[random() % 14] + std::to_string(i) + "/", depth + 1, out, size);
  }
}

int Make(const char* path, std::size_t megabytes) {
  std::mt19937 random(2027);
  std::string out;
  const std::size_t size = megabytes * 1000 * 1000;
  for (int user = 0; out.size() < size; ++user) {
    WalkFolder(random, "home/user" + std::to_string(user) + "/", 0, out, size);
  }
  std::ofstream(path, std::ios::binary) << out;
  return 0;
}

int Compress(const char* from, const char* to) {
  std::ifstream in(from, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0).read(text.data(), static_cast<std::streamsize>(text.size()));
  std::ofstream out(to, std::ios::binary);
  std::size_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  kvd::GzipWriter gz([&](std::string_view bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written += bytes.size();
  });
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    gz.Write(std::string_view(text).substr(at, end - at));
    at = end;
  }
  gz.Finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("in %zu out %zu seconds %.4f\n", text.size(), written, seconds);
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "make") return Make(argv[2], std::stoul(argv[3]));
    if (argc == 3) return Compress(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gzip_writer_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: gzip_writer_bench make FILE MB | gzip_writer_bench FILE OUT\n");
  return 2;
}
