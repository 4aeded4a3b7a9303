#include "app/metrics_file.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/file_read.h"
#include "platform/file_system.h"
#include "utils/errors.h"

namespace kvd {
namespace {

// A previous file larger than this is no file of ours.
constexpr std::size_t kPreviousFileLimit = 1 << 20;

// A label value as the exposition format quotes it.
std::string LabelValue(const std::string& text) {
  // A name such as a"b becomes a\"b, and a line break becomes a backslash and an n, so a series
  // always stays on one line.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Series(const char* metric, const std::string& backupName) {
  return std::string(metric) + "{backup=\"" + LabelValue(backupName) + "\"}";
}

// Seconds to the millisecond, with a full stop whatever the locale.
std::string Seconds(double value) {
  char text[64];
  // Three decimals are always written: 12.5 gives "12.500".
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr;
  return std::string(text, end);
}

std::string ReadPrevious(const std::string& path) {
  platform::InputFile in;
  // A file that cannot be opened, as before the first run, counts as empty, and so does one that
  // fails while being read.
  if (platform::Failed(in.Open(path))) return {};
  std::string text(kPreviousFileLimit, '\0');
  std::size_t count = 0;
  if (platform::Failed(in.Read(text.data(), text.size(), count))) count = 0;
  in.Close();
  text.resize(count);
  return text;
}

// Beside the file, in its folder. The textfile collector reads only names
// ending in ".prom": this one is never read half-written.
std::string TemporaryPathFor(const std::string& path) {
  const std::size_t cut = path.find_last_of(std::string("/") + platform::kPathDelim);
  // "/srv/kvd.prom" becomes "/srv/.kvd.prom.kvd-new"; without a separator the whole path is the
  // name. Staying in the same folder keeps the later rename within one file system.
  const std::size_t name = cut == std::string::npos ? 0 : cut + 1;
  return path.substr(0, name) + "." + path.substr(name) + ".kvd-new";
}

// The folder part of path, without its last separator; empty for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of(std::string("/") + platform::kPathDelim);
  if (cut == std::string::npos) return {};
  return path.substr(0, cut == 0 ? 1 : cut);
}

// The code's text, with the cause in words where the code alone would send
// the user looking for the wrong thing ("Invalid filename" for a missing
// folder, "File access denied" for a folder in the file's place).
std::string ProblemOf(const std::string& path, platform::ErrorCode code) {
  const std::string text = InOutError::MessageFor(code);
  if (platform::DirectoryExists(path)) return "it is a folder (" + text + ")";
  const std::string folder = FolderOf(path);
  if (!folder.empty() && !platform::DirectoryExists(folder)) {
    return "its folder " + folder + " does not exist (" + text + ")";
  }
  return text;
}

// A new temporary file, a leftover of a run that was killed removed first.
platform::ErrorCode OpenTemporary(const std::string& temporary, platform::OutputFile& out) {
  // The result is ignored, since usually there is nothing to remove.
  platform::RemoveFile(temporary);
  return out.Open(temporary, platform::OpenMode::kCreateNewShared);
}

}  // namespace

std::string MetricsText(const std::string& backupName, const RunFigures& f, double lastSuccess) {
  struct Metric {
    const char* name;
    const char* help;
    std::string value;
  };
  const Metric metrics[] = {
      {"kvd_last_run_timestamp_seconds", "When the last kvd run ended, in seconds since 1970.",
       Seconds(f.endedAt)},
      {"kvd_last_run_success", "1 when the last kvd run ended complete, 0 when it failed.",
       f.complete ? "1" : "0"},
      {"kvd_last_success_timestamp_seconds",
       "When a kvd run last ended complete, in seconds since 1970 (0: never).", Seconds(lastSuccess)},
      {"kvd_last_run_duration_seconds", "How long the last kvd run took.", Seconds(f.seconds)},
      {"kvd_last_run_files", "Files the last kvd run listed for its archive.", std::to_string(f.files)},
      {"kvd_last_run_read_bytes", "Total size of the files the last kvd run listed.",
       std::to_string(f.readBytes)},
      {"kvd_last_archive_bytes", "Size of the archive the last kvd run made (0: none).",
       std::to_string(f.archiveBytes)},
      {"kvd_last_run_warnings", "Warnings the last kvd run gave.", std::to_string(f.warnings)},
  };
  std::string text;
  for (const Metric& m : metrics) {
    text += std::string("# HELP ") + m.name + " " + m.help + "\n";
    text += std::string("# TYPE ") + m.name + " gauge\n";
    text += Series(m.name, backupName) + " " + m.value + "\n";
  }
  return text;
}

std::optional<double> LastSuccessIn(std::string_view text, const std::string& backupName) {
  // Built by the same function that writes the line, so the escaping matches. The closing quote
  // and brace keep "db" from matching a line of "db2".
  const std::string series = Series("kvd_last_success_timestamp_seconds", backupName) + " ";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with(series)) continue;
    const std::string_view number = line.substr(series.size());
    double value = 0;
    const auto [rest, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A value that is no time is as good as none.
    if (ec != std::errc() || !std::isfinite(value) || value < 0) return std::nullopt;
    // Only the end of the line, a space (a timestamp may follow) or a carriage return may come
    // after the number; "12x" is refused. The first line of the series decides, and later ones are
    // not tried.
    if (rest != number.data() + number.size() && *rest != ' ' && *rest != '\r') return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string WriteMetricsFile(const std::string& path, const std::string& backupName, const RunFigures& f) {
  const double lastSuccess =
      f.complete ? f.endedAt : LastSuccessIn(ReadPrevious(path), backupName).value_or(0);
  const std::string text = MetricsText(backupName, f, lastSuccess);
  const std::string temporary = TemporaryPathFor(path);
  platform::OutputFile out;
  platform::ErrorCode code = OpenTemporary(temporary, out);
  if (!platform::Failed(code)) code = out.Write(text.data(), text.size());
  if (out.IsOpen()) {
    const platform::ErrorCode closed = out.Close();
    if (!platform::Failed(code)) code = closed;
  }
  if (!platform::Failed(code)) code = platform::RenameOver(temporary, path);
  if (!platform::Failed(code)) return {};
  platform::RemoveFile(temporary);
  return ProblemOf(path, code);
}

std::string MetricsFileProblem(const std::string& path) {
  const std::string temporary = TemporaryPathFor(path);
  platform::OutputFile out;
  platform::ErrorCode code = OpenTemporary(temporary, out);
  if (out.IsOpen()) code = out.Close();
  platform::RemoveFile(temporary);
  if (!platform::Failed(code) && platform::DirectoryExists(path)) code = platform::ErrorCode::kAccessDenied;
  return platform::Failed(code) ? ProblemOf(path, code) : std::string();
}

}  // namespace kvd
