#include "tools/unpack_step.h"

#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "tools/command_line.h"
#include "tools/run_tool.h"

namespace kvd {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Succeeded(const ToolRun& tool) {
  return tool.started && !platform::Failed(tool.end.unreadable) && !tool.end.signalled && tool.end.code == 0;
}

std::string DecryptionArguments(const std::string& identityFile, const std::string& archiveFile) {
  return "--decrypt --identity " + QuoteArgument(identityFile) + " " + QuoteArgument(archiveFile);
}

}  // namespace

void DecryptFile(const std::string& encrypted, const std::string& plain, const std::string& identityFile,
                 const std::string& what) {
  platform::RemoveFile(plain);
  const ToolRun age = RunTool({platform::ToolRole::kEncryptor, "--decrypt --identity " + QuoteArgument(identityFile) +
                                                                   " --output " + QuoteArgument(plain) + " " +
                                                                   QuoteArgument(encrypted)});
  if (!Succeeded(age)) {
    platform::RemoveFile(plain);
    throw ToolStepError(what + " could not be decrypted: the encryption tool age " + DescribeEnd(age));
  }
}

namespace {

// Runs tar on the archive, or age into tar for an encrypted one, handing
// tar's output lines to eachLine. Returns why it failed, or empty.
std::string RunReader(const std::string& archiveFile, const ArchiveForm& form, const std::string& identityFile,
                      const std::string& tarArguments, const std::function<void(const std::string&)>& eachLine) {
  std::vector<ToolCall> tools;
  if (form.encrypted) tools.emplace_back(platform::ToolRole::kEncryptor, DecryptionArguments(identityFile, archiveFile));
  tools.emplace_back(platform::ToolRole::kArchiver, tarArguments);
  std::string pending;
  const PipelineRun run = RunPipeline(tools, [&](std::string_view piece) {
    pending.append(piece);
    std::size_t at = 0;
    for (std::size_t end; (end = pending.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = pending.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      eachLine(line);
    }
    pending.erase(0, at);
  });
  if (!run.started) {
    ToolRun tool;
    tool.startError = run.startError;
    return (form.encrypted && run.notStarted == 0 ? "the decryption tool age " : "the archiver ") + DescribeEnd(tool);
  }
  if (!pending.empty()) eachLine(pending);
  // age first: a tar whose input broke off fails because of it.
  if (form.encrypted && !Succeeded(run.tools[0])) return "the decryption tool age " + DescribeEnd(run.tools[0]);
  if (!Succeeded(run.tools.back())) return "the archiver " + DescribeEnd(run.tools.back());
  return {};
}

// The entries below folder that are not folders; a link to a folder is
// counted, not followed.
std::int64_t CountFiles(const std::string& folder) {
  std::int64_t count = 0;
  std::vector<std::string> below;
  {
    platform::DirectoryReader reader;
    if (platform::Failed(reader.Open(folder))) return 0;
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) {
      if (!(entry.attributes & platform::kAttrDirectory)) {
        ++count;
      } else if (entry.name != "." && entry.name != "..") {
        below.push_back(folder + platform::kPathDelim + std::string(entry.name));
      }
    }
  }
  for (const std::string& sub : below) count += CountFiles(sub);
  return count;
}

}  // namespace

ArchiveForm ArchiveFormOf(const std::string& name) {
  ArchiveForm form;
  std::string plain = name;
  if (EndsWith(plain, ".age")) {
    form.encrypted = true;
    plain.resize(plain.size() - 4);
  }
  if (EndsWith(plain, ".tar.gz")) {
    form.known = true;
  } else if (EndsWith(plain, ".tar.zst")) {
    form.known = form.zstd = true;
  }
  return form;
}

std::string DecompressionOption(const ArchiveForm& form) {
  if (form.zstd) {
    if (!platform::ToolAvailable(platform::ToolRole::kCompressorZstd)) throw ToolStepError("the decompressor zstd was not found");
    return "--use-compress-program=zstd";
  }
  return platform::ToolAvailable(platform::ToolRole::kCompressorPigz) ? "--use-compress-program=pigz" : "--gzip";
}

std::string ExtractArguments(const std::string& archiveFile, const std::string& option,
                             const std::string& folder) {
  return "--extract --verbose --file=" + QuoteArgument(archiveFile) + " " + option +
         " --directory=" + QuoteArgument(folder) + " --keep-old-files";
}

std::string ListArguments(const std::string& archiveFile, const std::string& option) {
  return "--list --file=" + QuoteArgument(archiveFile) + " " + option;
}

bool MemberLeavesFolder(const std::string& printed) {
  std::string name = printed.starts_with("x ") ? printed.substr(2) : printed;
  const bool drive = name.size() >= 3 && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') &&
                     name[1] == ':' && (name[2] == '/' || name[2] == '\\');
  if (name.starts_with("/") || name.starts_with("\\") || drive) return true;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find_first_of("/\\", at);
    if (end == std::string::npos) end = name.size();
    if (name.compare(at, end - at, "..") == 0 && end - at == 2) return true;
    at = end + 1;
  }
  return false;
}

std::string ReadArchiveThrough(const std::string& archiveFile, const ArchiveForm& form,
                               const std::string& identityFile) {
  const std::string option = DecompressionOption(form);
  const std::string source = form.encrypted ? "-" : archiveFile;
  return RunReader(archiveFile, form, identityFile, ListArguments(source, option), [](const std::string&) {});
}

std::int64_t ExtractArchive(const std::string& archiveFile, const ArchiveForm& form,
                            const std::string& identityFile, const std::string& folder) {
  const std::string option = DecompressionOption(form);
  const std::string source = form.encrypted ? "-" : archiveFile;
  const std::string why = RunReader(
      archiveFile, form, identityFile, ExtractArguments(source, option, folder), [&](const std::string& line) {
        if (line.empty()) return;
        // tar keeps such a member inside the folder all the same; a backup
        // of this program never holds one, so this archive is not ours.
        if (MemberLeavesFolder(line)) {
          throw ToolStepError("the archive holds a member named outside the folder: " + line);
        }
      });
  if (!why.empty()) throw ToolStepError(why);
  return CountFiles(folder);
}

}  // namespace kvd
