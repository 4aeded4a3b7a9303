// gzip_reader_bench [FILE.gz] [benchmark flags]: decompresses one gzip file
// with kvd's reader and with `gzip -dc` (the peer) in the same run, and
// reports each one's output rate (bytes_per_second, decompressed bytes).
// Without a file it makes one: about 110 MB of index-like text, a large
// tree's nightly index, compressed by gzip -6.
//
// Both read the file from the page cache. The peer's output crosses a pipe
// into this process, where kvd's goes straight to its sink: the pipe costs
// the peer a copy, as a file write or the restore's consumer would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "digest/gzip_reader.h"
#include "platform/process.h"

namespace {

std::string gzPath;
std::uint64_t expectedSize = 0;

std::uint64_t ReadWithKvd() {
  std::uint64_t size = 0;
  kvd::ReadGzipFile(gzPath, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

std::uint64_t ReadWithGzip() {
  kvd::platform::ToolStart start;
  start.program = "gzip";
  start.parameters = "-dc \"" + gzPath + "\"";
  start.arguments = {"-dc", gzPath};
  start.captureOutput = true;
  kvd::platform::ErrorCode whyNot{};
  auto tool = kvd::platform::StartTool(start, whyNot);
  if (!tool) throw std::runtime_error("gzip does not start");
  std::uint64_t size = 0;
  std::string piece;
  while (tool->ReadOutput(piece, 1000)) {
    size += piece.size();
    piece.clear();
  }
  size += piece.size();
  while (!tool->WaitForEnd(1000)) {
  }
  if (tool->End().code != 0) throw std::runtime_error("gzip -dc failed");
  return size;
}

template <std::uint64_t (*Read)()>
void Decompress(benchmark::State& state) {
  for (auto _ : state) {
    if (Read() != expectedSize) state.SkipWithError("the output size differs");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expectedSize));
}

BENCHMARK_TEMPLATE(Decompress, ReadWithKvd)->Name("kvd_GzipReader")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(Decompress, ReadWithGzip)->Name("peer_gzip_dc")->Unit(benchmark::kMillisecond)->UseRealTime();

// Lines like the index's: a path, a size, a time and a night.
std::string MakeIndexFile(const std::filesystem::path& path, std::size_t bytes) {
  std::mt19937 gen(11);
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (std::size_t written = 0, i = 0; written < bytes; written += line.size(), ++i) {
    line = "home/user" + std::to_string(gen() % 40) + "/work/project" + std::to_string(gen() % 500) + "/src/part" +
           std::to_string(gen() % 90) + "/file_" + std::to_string(i) + ".dat\t" + std::to_string(gen() % 10000000) +
           "\t" + std::to_string(1700000000 + gen() % 30000000) + "\t2024.05." + std::to_string(10 + gen() % 20) + "\n";
    out << line;
  }
  return path.string();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::filesystem::path made;
  if (argc > 1) {
    gzPath = argv[1];
  } else {
    made = std::filesystem::temp_directory_path() / ("gzip_reader_bench." + std::to_string(kvd::platform::CurrentProcessId()));
    std::filesystem::create_directories(made);
    const std::string text = MakeIndexFile(made / "index", 110'000'000);
    kvd::platform::ToolStart start;
    start.program = "gzip";
    start.parameters = "-6 -n \"" + text + "\"";
    start.arguments = {"-6", "-n", text};
    kvd::platform::ErrorCode whyNot{};
    auto tool = kvd::platform::StartTool(start, whyNot);
    while (tool && !tool->WaitForEnd(1000)) {
    }
    gzPath = text + ".gz";
  }
  try {
    expectedSize = ReadWithGzip();
    std::fprintf(stderr, "%s: %llu bytes, %llu decompressed\n", gzPath.c_str(),
                 static_cast<unsigned long long>(std::filesystem::file_size(gzPath)),
                 static_cast<unsigned long long>(expectedSize));
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gzip_reader_bench: %s\n", e.what());
    if (!made.empty()) std::filesystem::remove_all(made);
    return 1;
  }
  benchmark::Shutdown();
  if (!made.empty()) std::filesystem::remove_all(made);
  return 0;
}
