#include "tools/archive_step.h"

#include <chrono>
#include <thread>

#include "platform/application.h"
#include "platform/directory.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "tools/archiver_messages.h"
#include "tools/command_line.h"
#include "tools/run_tool.h"
#include "utils/errors.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// A recipients file is a handful of lines; anything far larger is no
// recipients file.
constexpr std::size_t kMostRecipientBytes = 1024 * 1024;

// Whether the tool ended with status 0 (and its end could be read).
bool Succeeded(const ToolRun& tool) {
  return tool.started && !platform::Failed(tool.end.unreadable) && !tool.end.signalled && tool.end.code == 0;
}

void Judge(const ToolRun& tar, const ArchiverMessages& said) {
  const bool endKnown = tar.started && !platform::Failed(tar.end.unreadable);
  if (endKnown && !tar.end.signalled && tar.end.code == 1) {
    if (platform::SystemArchiver().exitOneIsWarning) {
      // GNU tar: some files changed while being read. The archive is whole;
      // those files may be inconsistent inside it, and each is named.
      if (said.FileWarnings() == 0) {
        platform::ShowWarning("the archiver reports files that changed while being read (exit status 1)");
      }
      return;
    }
    // bsdtar ends with 1 for a file it could not read as for a broken
    // archive; only its words tell them apart. When all it said was about
    // listed files, it archived the rest, and each file is named already.
    if (said.FileWarnings() > 0 && said.OtherLines() == 0) return;
  }
  if (!Succeeded(tar)) throw ToolStepError("Archiving failed: the archiver " + DescribeEnd(tar));
}

// The stall bound of the step: the archive must keep growing. Only growth
// counts (tar reading a file that never ends, or a compressor that cannot
// start its threads, moves nothing into the archive).
class ArchiveGrowth {
 public:
  explicit ArchiveGrowth(int seconds) : seconds_(seconds), since_(Clock::now()) {}
  // Raises ToolStepError once the size stood still for the whole bound.
  void Check(std::int64_t size) {
    const Clock::time_point now = Clock::now();
    if (size != size_) {
      size_ = size;
      since_ = now;
      return;
    }
    if (seconds_ > 0 && now - since_ >= std::chrono::seconds(seconds_)) {
      throw ToolStepError("Archiving failed: the archive did not grow for " + std::to_string(seconds_) + " s");
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  int seconds_;
  std::int64_t size_ = 0;
  Clock::time_point since_;
};

// tar | age > archive, the archive written and fingerprinted here.
FileFingerprint ArchiveEncrypted(const std::string& archiveName, const std::string& tarArguments,
                                 const std::string& recipientsFile, int stallSeconds,
                                 std::vector<std::string>* warnedFiles) {
  platform::OutputFile out;
  if (const platform::ErrorCode code = out.Open(archiveName, platform::OpenMode::kCreateOwnerOnly);
      platform::Failed(code)) {
    throw ToolStepError("Archiving failed: cannot create " + archiveName + ": " + InOutError::MessageFor(code));
  }
  Md5 md5;
  FileFingerprint print;
  PipelineRun run;
  ArchiverMessages said(platform::SystemArchiver().escapesNames);
  ArchiveGrowth growth(stallSeconds);
  ToolWatch watch;
  watch.onOutput = [&said](std::string_view piece) { said.Take(piece); };
  watch.eachCycle = [&] { growth.Check(print.size); };
  try {
    run = RunPipeline({{platform::ToolRole::kArchiver, tarArguments},
                       {platform::ToolRole::kEncryptor, EncryptionArguments(recipientsFile)}},
                      [&](std::string_view piece) {
                        if (const platform::ErrorCode code = out.Write(piece.data(), piece.size());
                            platform::Failed(code)) {
                          throw ToolStepError("Archiving failed: cannot write " + archiveName + ": " +
                                              InOutError::MessageFor(code));
                        }
                        md5.Update(piece.data(), piece.size());
                        print.size += static_cast<std::int64_t>(piece.size());
                      },
                      watch);
    said.Finish();
    if (warnedFiles != nullptr) *warnedFiles = said.WarnedFiles();
    if (!run.started) {
      ToolRun tool;
      tool.startError = run.startError;
      throw ToolStepError(std::string("Archiving failed: ") +
                          (run.notStarted == 0 ? "the archiver " : "the encryption tool age ") + DescribeEnd(tool));
    }
    // age first: a tar whose reader died ends by SIGPIPE or with status 2
    // because of it. A tar that failed on its own leaves age content with
    // a short input, so tar is judged as well.
    if (!Succeeded(run.tools[1])) {
      throw ToolStepError("Archiving failed: the encryption tool age " + DescribeEnd(run.tools[1]));
    }
    Judge(run.tools[0], said);
    if (const platform::ErrorCode code = out.Close(); platform::Failed(code)) {
      throw ToolStepError("Archiving failed: cannot write " + archiveName + ": " + InOutError::MessageFor(code));
    }
  } catch (...) {
    // Half an encrypted archive is of no use to anyone; it must not be
    // taken for a whole one later.
    out.Close();
    platform::RemoveFile(archiveName);
    throw;
  }
  print.digest = md5.HexDigest();
  return print;
}

}  // namespace

std::string ArchiveArguments(const std::string& archiveName, const std::string& listFileName,
                             const std::string& compression) {
  return "--create --file=" + archiveName + " " + compression + " --files-from=" + listFileName;
}

const char* CompressionName(Compression compressor) {
  switch (compressor) {
    case Compression::kGzip: return "gzip";
    case Compression::kPigz: return "pigz";
    case Compression::kZstd: return "zstd";
    case Compression::kAuto: break;
  }
  return "auto";
}

std::string CompressionOption(Compression compressor, unsigned cores) {
  if (compressor == Compression::kGzip) return kGzipOption;
  if (const std::string missing = MissingArchiveTool(compressor, false); !missing.empty()) {
    throw ToolStepError("Archiving failed: " + missing);
  }
  // gzip packs on one core while the others wait; pigz writes the same
  // format on all of them, zstd its own format many times faster. tar
  // hands the text to /bin/sh; it is ours alone.
  std::string program;
  if (compressor == Compression::kZstd) {
    program = "zstd -T" + std::to_string(cores) + " -3";  // -T0: as many as it finds
  } else {
    if (!platform::ToolAvailable(platform::ToolRole::kCompressorPigz)) return kGzipOption;
    program = "pigz";
    if (cores > 0) program += " -p " + std::to_string(cores);
  }
  return "\"--use-compress-program=" + program + "\"";
}

std::string MissingArchiveTool(Compression compressor, bool encrypting) {
  if ((compressor == Compression::kPigz && !platform::ToolAvailable(platform::ToolRole::kCompressorPigz)) ||
      (compressor == Compression::kZstd && !platform::ToolAvailable(platform::ToolRole::kCompressorZstd))) {
    return std::string("the compressor ") + CompressionName(compressor) + " was not found";
  }
  if (encrypting && !platform::ToolAvailable(platform::ToolRole::kEncryptor)) return "the encryption tool age was not found";
  return "";
}

std::string RecipientsFileRefusal(const std::string& recipientsFile) {
  const std::string prefix = "the recipients file " + recipientsFile;
  platform::InputFile file;
  platform::ErrorCode code = file.Open(recipientsFile);
  if (code == platform::ErrorCode::kFileNotFound || code == platform::ErrorCode::kPathNotFound) {
    return prefix + " was not found";
  }
  std::string text;
  if (!platform::Failed(code)) {
    text.resize(kMostRecipientBytes + 1);
    std::size_t count = 0;
    code = file.Read(text.data(), text.size(), count);
    text.resize(count);
  }
  if (platform::Failed(code)) return prefix + " cannot be read (" + InOutError::MessageFor(code) + ")";
  if (text.size() > kMostRecipientBytes) return prefix + " is too large for a list of public keys";
  // age's own secret keys, and an OpenSSH private key file by mistake.
  if (text.find("AGE-SECRET-KEY-") != std::string::npos || text.find("PRIVATE KEY-----") != std::string::npos) {
    return prefix +
           " holds a secret key; only public keys belong on the machine being backed up (keep the secret key "
           "elsewhere)";
  }
  std::size_t keys = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(std::string_view(text).substr(at, end - at));
    if (!line.empty() && line[0] != '#') ++keys;
    at = end + 1;
  }
  if (keys == 0) return prefix + " holds no public key";
  return "";
}

std::string EncryptionArguments(const std::string& recipientsFile) {
  return "--encrypt --recipients-file " + QuoteArgument(recipientsFile);
}

void EncryptFile(const std::string& plain, const std::string& encrypted, const std::string& recipientsFile,
                 const std::string& what) {
  platform::RemoveFile(encrypted);
  const ToolRun age = RunTool({platform::ToolRole::kEncryptor, EncryptionArguments(recipientsFile) + " --output " +
                                                                   QuoteArgument(encrypted) + " " + QuoteArgument(plain)});
  if (!Succeeded(age)) {
    platform::RemoveFile(encrypted);
    throw ToolStepError("Archiving failed: " + what + " could not be encrypted: the encryption tool age " +
                        DescribeEnd(age));
  }
}

namespace {

// The marker exists for as long as the object lives; only a kill leaves it.
class UnfinishedMarker {
 public:
  explicit UnfinishedMarker(const std::string& archiveName) : path_(archiveName + kUnfinishedSuffix) {
    platform::OutputFile marker;
    if (!platform::Failed(marker.Open(path_, platform::OpenMode::kCreateOwnerOnly))) marker.Close();
  }
  ~UnfinishedMarker() { platform::RemoveFile(path_); }
  UnfinishedMarker(const UnfinishedMarker&) = delete;
  UnfinishedMarker& operator=(const UnfinishedMarker&) = delete;

 private:
  std::string path_;
};

}  // namespace

std::vector<std::string> RemoveUnfinishedArchives(const std::string& archiveFolder) {
  std::vector<std::string> markers;
  {
    platform::DirectoryReader reader;
    if (platform::Failed(reader.Open(archiveFolder))) return {};
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) {
      const std::string name(entry.name);
      if (!(entry.attributes & platform::kAttrDirectory) && name.ends_with(kUnfinishedSuffix) &&
          name.size() > std::char_traits<char>::length(kUnfinishedSuffix)) {
        markers.push_back(name);
      }
    }
  }
  std::vector<std::string> removed;
  for (const std::string& marker : markers) {
    const std::string archive = marker.substr(0, marker.size() - std::char_traits<char>::length(kUnfinishedSuffix));
    if (platform::FileExists(archiveFolder + archive) && platform::RemoveFile(archiveFolder + archive)) {
      removed.push_back(archive);
    }
    if (!platform::FileExists(archiveFolder + archive)) platform::RemoveFile(archiveFolder + marker);
  }
  return removed;
}

FileFingerprint ArchiveFiles(const std::string& archiveName, const std::string& listFileName,
                             const ArchiveOptions& options, std::vector<std::string>* warnedFiles) {
  const std::string& recipientsFile = options.recipientsFile;
  const bool encrypting = !recipientsFile.empty();
  // Before anything is packed: a run that cannot encrypt must not leave or
  // send anything unencrypted.
  if (!options.recipientsRefusal.empty()) throw ToolStepError(options.recipientsRefusal);
  if (const std::string missing = MissingArchiveTool(options.compressor, encrypting); !missing.empty()) {
    throw ToolStepError("Archiving failed: " + missing);
  }
  if (!options.compressorRefusal.empty()) throw ToolStepError(options.compressorRefusal);
  const std::string compression = CompressionOption(options.compressor, std::thread::hardware_concurrency());
  // Whether the archiver then replaces a file that would not go is its own
  // affair; its exit status tells.
  platform::RemoveFile(archiveName);
  const UnfinishedMarker marker(archiveName);
  if (encrypting) {
    return ArchiveEncrypted(archiveName, ArchiveArguments("-", listFileName, compression), recipientsFile,
                            options.stallSeconds, warnedFiles);
  }

  // tar writes the archive from start to end; it is digested as it grows.
  // An old archive still there (it could not be removed) would be read
  // before tar empties it, so that one is read after tar instead.
  try {
    GrowingFileDigest digest(archiveName);
    const bool follow = !platform::EntryExists(archiveName);
    ArchiverMessages said(platform::SystemArchiver().escapesNames);
    ArchiveGrowth growth(options.stallSeconds);
    ToolWatch watch;
    // tar writes the archive to a file: what it prints is its standard error.
    watch.captureOutput = true;
    watch.onOutput = [&said](std::string_view piece) { said.Take(piece); };
    watch.eachCycle = [&] {
      if (follow) digest.CatchUp();
      growth.Check(platform::EntrySize(archiveName).value_or(0));
    };
    const ToolRun tar = RunTool({platform::ToolRole::kArchiver, ArchiveArguments(archiveName, listFileName, compression)}, watch);
    said.Finish();
    if (warnedFiles != nullptr) *warnedFiles = said.WarnedFiles();
    Judge(tar, said);
    return digest.Finish();
  } catch (...) {
    // A cut archive under a valid name would pass for a whole one: retention
    // would count it and push a good older archive out.
    platform::RemoveFile(archiveName);
    throw;
  }
}

}  // namespace kvd
