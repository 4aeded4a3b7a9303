// Times the selection (walk and list, as a run does them) over a 200-deep
// tree holding 6 files of 60-letter names, without exclusions and with each
// of three patterns a backtracking matcher takes minutes or more over
// ("*a*a*a*a*a*a*a*b" on the names, "**/**/**/**/**/x" on the depth, and
// both kinds at once). None of them leaves anything out, so every
// configuration does the same walk and the ratio is the matching alone.
// Then a terminate request during a walk with all three: how long until the
// walk stops. Builds its tree in a fresh temporary folder and removes it.
//
//   pattern_bench [ROUNDS]      (default 21; each round walks each way 20 times)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "selection/exclusions.h"
#include "selection/file_list.h"
#include "selection/folder_structure_map.h"
#include "utils/terminate_request.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDepth = 200;
constexpr int kWalksPerRound = 20;

// Folders f000/f001/.../f199; an "a"-named file of 60 letters every 40 levels
// and at the bottom.
void MakeTree(const fs::path& root) {
  fs::path folder = root;
  for (int depth = 0; depth < kDepth; ++depth) {
    char name[8];
    std::snprintf(name, sizeof name, "f%03d", depth);
    folder /= name;
    fs::create_directory(folder);
    if (depth % 40 == 0 || depth == kDepth - 1) std::ofstream(folder / std::string(60, 'a')) << "x\n";
  }
}

// One selection: the files listed.
int Select(const fs::path& root, const fs::path& list, const std::string& patterns) {
  kvd::FolderStructureMap map;
  map.Exclude(kvd::ExclusionList::Parse(patterns));
  map.SetRoot(root.string());
  map.FullExpand();
  return kvd::BuildFileList(map, list.string(), 0).count;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const fs::path work = fs::temp_directory_path() / ("kvd-pattern-bench-" + std::to_string(std::random_device()()));
  try {
    fs::create_directory(work);
    const fs::path root = work / "tree";
    const fs::path list = work / "list.txt";
    fs::create_directory(root);
    MakeTree(root);

    const std::vector<std::string> configs = {"", "*a*a*a*a*a*a*a*b", "**/**/**/**/**/x",
                                              "**/*a*a*a*a*a*a*a*/**"};
    const int expected = Select(root, list, "");
    for (const std::string& patterns : configs) {
      if (Select(root, list, patterns) != expected) {
        std::fprintf(stderr, "pattern_bench: \"%s\" left out a file\n", patterns.c_str());
        return 1;
      }
    }
    std::vector<std::vector<double>> seconds(configs.size());
    for (int round = 0; round < rounds; ++round) {
      // Turned each round, so no configuration always follows the same one.
      for (std::size_t k = 0; k < configs.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(round)) % configs.size();
        const auto start = Clock::now();
        for (int w = 0; w < kWalksPerRound; ++w) Select(root, list, configs[i]);
        seconds[i].push_back(std::chrono::duration<double>(Clock::now() - start).count() / kWalksPerRound);
      }
    }
    std::printf("pattern_bench: %d rounds, a %d-deep tree, %d files listed each walk\n", rounds, kDepth, expected);
    const double plain = Median(seconds[0]);
    std::printf("  %-24s median %.3f ms a selection\n", "no patterns", plain * 1e3);
    for (std::size_t i = 1; i < configs.size(); ++i) {
      const double t = Median(seconds[i]);
      std::printf("  %-24s median %.3f ms, ratio to no patterns %.3f (goal <= 1.2)\n", configs[i].c_str(), t * 1e3,
                  t / plain);
    }

    // The request comes from another thread while the main one walks, as
    // the signal handler marks it in a run.
    kvd::platform::InitializeApplication();
    std::atomic<bool> walking{false};
    std::atomic<Clock::rep> requested{0};
    std::thread requester([&] {
      while (!walking) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      requested = Clock::now().time_since_epoch().count();
      std::raise(SIGTERM);
    });
    const std::string all = configs[1] + ";" + configs[2] + ";" + configs[3];
    int walks = 0;
    try {
      for (;;) {
        kvd::FolderStructureMap map;
        map.Exclude(kvd::ExclusionList::Parse(all));
        map.SetRoot(root.string());
        walking = true;
        map.FullExpand();
        ++walks;
      }
    } catch (const kvd::RunTerminated&) {
    }
    const auto stopped = Clock::now();
    requester.join();
    const double latency =
        std::chrono::duration<double>(stopped - Clock::time_point(Clock::duration(requested.load()))).count();
    std::printf("terminate request during the walk (all three patterns, %d walks done): stopped after %.3f ms "
                "(goal <= 1000)\n",
                walks, latency * 1e3);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pattern_bench: %s\n", e.what());
    fs::remove_all(work);
    return 1;
  }
  fs::remove_all(work);
  return 0;
}
