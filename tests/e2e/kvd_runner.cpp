#include "e2e/kvd_runner.h"

#include <regex>

namespace kvd::test {

KvdInstall::KvdInstall() : folder_(dir_ / "kvd home") {
  std::filesystem::create_directory(folder_);
  std::filesystem::copy_file(std::filesystem::path(KVD_BINARY_DIR) / "src" / "kvd", folder_ / "kvd");
}

ProcessResult KvdInstall::Run(const std::map<std::string, std::string>& env,
                              const std::vector<std::string>& prefix,
                              const std::vector<std::string>& args) const {
  ProcessOptions options;
  options.workingDirectory = elsewhere_.str();
  options.environment = {{"LC_ALL", "C"}};
  for (const auto& [k, v] : env) options.environment[k] = v;
  std::vector<std::string> argv = prefix;
  argv.push_back((folder_ / "kvd").string());
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, options);
}

std::string BlockPattern(const std::vector<std::string>& lines) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  const std::string stamp = R"(\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)?)";
  std::string p = "--- Start of log, system time: " + stamp + " ---\n";
  for (const auto& line : lines) p += std::regex_replace(line, special, R"(\$&)") + "\n";
  p += "--- End of log, system time: " + stamp + " ---\n\n";
  return p;
}

}  // namespace kvd::test
