#include "tools/unpack_step.h"

#include <cctype>
#include <map>
#include <set>

#include "platform/application.h"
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

// The exit code is looked at last: it counts only for a tool that started, whose end could be read
// and that no signal ended.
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
  // Order matters: age must be at index 0 and tar last, because the failure messages below pick
  // the tool by position.
  if (form.encrypted) tools.emplace_back(platform::ToolRole::kEncryptor, DecryptionArguments(identityFile, archiveFile));
  tools.emplace_back(platform::ToolRole::kArchiver, tarArguments);
  std::string pending;
  // No watch is passed, so neither a stall bound nor a total bound applies here. An exception from
  // eachLine leaves through RunPipeline, which stops and collects the tools first.
  const PipelineRun run = RunPipeline(tools, [&](std::string_view piece) {
    pending.append(piece);
    std::size_t at = 0;
    for (std::size_t end; (end = pending.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = pending.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      eachLine(line);
    }
    // Pieces may break anywhere: "x a\nx b" delivers "x a" and keeps "x b" until its line break
    // arrives.
    pending.erase(0, at);
  });
  if (!run.started) {
    // A fresh ToolRun has started false, so DescribeEnd words the start error.
    ToolRun tool;
    tool.startError = run.startError;
    return (form.encrypted && run.notStarted == 0 ? "the decryption tool age " : "the archiver ") + DescribeEnd(tool);
  }
  // A last line without a line break is still delivered, before the tools' ends are judged.
  if (!pending.empty()) eachLine(pending);
  // age first: a tar whose input broke off fails because of it.
  if (form.encrypted && !Succeeded(run.tools[0])) return "the decryption tool age " + DescribeEnd(run.tools[0]);
  if (!Succeeded(run.tools.back())) return "the archiver " + DescribeEnd(run.tools.back());
  return {};
}

// Whether the folder holds no entry but "." and "..".
bool IsEmptyFolder(const std::string& folder) {
  platform::DirectoryReader reader;
  if (platform::Failed(reader.Open(folder))) return false;
  platform::DirectoryEntry entry;
  while (reader.Next(entry)) {
    if (entry.name != "." && entry.name != "..") return false;
  }
  return !platform::Failed(reader.ReadError());
}

// A member's path below the folder, in parts: tar's "./", doubled "/" and
// a folder's trailing "/" taken away.
std::vector<std::string> PartsOf(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    if (end > at && name.compare(at, end - at, ".") != 0) parts.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts, char delim) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : std::string(1, delim)) + part;
  return path;
}

bool IsMarkName(std::string part) {
  std::string mark = kUnfinishedMarkName;
  if (platform::kNamesIgnoreCase) {
    for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return part == mark;
}

std::string KindText(char kind) {
  switch (kind) {
    case 'c': return "a character device";
    case 'b': return "a block device";
    case 'p': return "a FIFO";
    case 's': return "a socket";
    default: return std::string("a member of kind '") + kind + "'";
  }
}

// Setuid, setgid or sticky, or write for group or others, in tar's mode
// text ("rwsr-xrwx").
bool HasModeWithheld(const std::string& mode) {
  if (mode.size() < 9) return false;
  return mode[4] == 'w' || mode[7] == 'w' || mode[2] == 's' || mode[2] == 'S' || mode[5] == 's' ||
         mode[5] == 'S' || mode[8] == 't' || mode[8] == 'T';
}

// Reads one C-quoted string from text at at (which holds the opening
// quote); at ends after the closing quote. Nothing when it is cut.
std::optional<std::string> Unquote(const std::string& text, std::size_t& at) {
  std::string out;
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++at == text.size()) return std::nullopt;
    c = text[at];
    if (c >= '0' && c <= '7') {
      int value = 0;
      for (int n = 0; n < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++n, ++at) {
        value = value * 8 + (text[at] - '0');
      }
      --at;
      out += static_cast<char>(value & 0xff);
      continue;
    }
    switch (c) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      default: out += c; break;
    }
  }
  return std::nullopt;
}

// The entries below folder that are not folders; a link to a folder is
// counted, not followed.
std::int64_t CountFiles(const std::string& folder) {
  std::int64_t count = 0;
  // Subfolders are gathered first and entered after the reader's scope closes, so recursion does
  // not hold a reader open per level.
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

// bsdtar (Windows' tar.exe) neither lists kinds nor takes a NUL list, and
// makes no device or FIFO there: every member is extracted, each name it
// reports checked as it comes.
std::int64_t ExtractEveryMember(const std::string& archiveFile, const ArchiveForm& form,
                                const std::string& identityFile, const std::string& folder, const std::string& option,
                                const std::string& source) {
  // The mark of an unfinished restore is in the folder already.
  const std::int64_t before = CountFiles(folder);
  const std::string arguments = "--extract --verbose --file=" + QuoteArgument(source) + " " + option +
                                " --directory=" + QuoteArgument(folder) + " --keep-old-files";
  const std::string why = RunReader(archiveFile, form, identityFile, arguments, [&](const std::string& line) {
    if (!line.empty() && MemberLeavesFolder(line)) {
      throw ToolStepError("the archive holds a member named outside the folder: " + line);
    }
  });
  if (!why.empty()) throw ToolStepError(why);
  return CountFiles(folder) - before;
}

// Writes names, NUL-separated, to a new file of the owner's alone; removed
// again when the list goes.
class MemberList {
 public:
  MemberList(const std::string& path, const std::vector<std::string>& names) : path_(path) {
    platform::OutputFile out;
    platform::ErrorCode code = out.Open(path, platform::OpenMode::kCreateNewOwnerOnly);
    if (platform::Failed(code)) throw ToolStepError("the member list " + path + " cannot be made: " + platform::ErrorText(code));
    made_ = true;
    for (const std::string& name : names) {
      if (!platform::Failed(code)) code = out.Write(name.c_str(), name.size() + 1);
    }
    if (const platform::ErrorCode closed = out.Close(); !platform::Failed(code)) code = closed;
    if (platform::Failed(code)) throw ToolStepError("the member list " + path + " cannot be written: " + platform::ErrorText(code));
  }
  ~MemberList() {
    if (made_) platform::RemoveFile(path_);
  }
  MemberList(const MemberList&) = delete;
  MemberList& operator=(const MemberList&) = delete;

 private:
  std::string path_;
  bool made_ = false;
};

void RefuseUnsafeFolder(const std::string& folder) {
  if (const std::string why = platform::PrivateFolderRefusal(folder); !why.empty()) {
    throw ToolStepError("the folder " + folder + " " + why + ": a restore writes only into a folder that no one but the user running it can change");
  }
}

// Makes the folder at parts below folder, one level at a time, never
// through a link; false when something else is in the way.
bool MakeFolderBelow(const std::string& folder, const std::vector<std::string>& parts) {
  std::string path = folder;
  for (const std::string& part : parts) {
    path += platform::kPathDelim + part;
    if (platform::RealDirectoryExists(path)) continue;
    if (!platform::MakeDirectory(path) && !platform::RealDirectoryExists(path)) return false;
  }
  return true;
}

// Removes folder and everything below it, links not followed; what cannot
// be removed stays.
void RemoveTree(const std::string& folder) {
  std::vector<std::string> below;
  {
    platform::DirectoryReader reader;
    if (platform::Failed(reader.Open(folder))) return;
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string path = folder + platform::kPathDelim + std::string(entry.name);
      if ((entry.attributes & platform::kAttrDirectory) && platform::RealDirectoryExists(path)) {
        below.push_back(path);
      } else {
        platform::RemoveFile(path);
      }
    }
  }
  for (const std::string& sub : below) RemoveTree(sub);
  platform::RemoveEmptyFolder(folder);
}

// The files and links below folder, as parts of their paths.
void FilesBelow(const std::string& folder, std::vector<std::string>& parts,
                std::vector<std::vector<std::string>>& files) {
  std::vector<std::string> subfolders;
  {
    platform::DirectoryReader reader;
    if (platform::Failed(reader.Open(folder))) return;
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) {
      const std::string name(entry.name);
      if (name == "." || name == "..") continue;
      const std::string path = folder + platform::kPathDelim + name;
      if ((entry.attributes & platform::kAttrDirectory) && platform::RealDirectoryExists(path)) {
        subfolders.push_back(name);
      } else {
        parts.push_back(name);
        files.push_back(parts);
        parts.pop_back();
      }
    }
  }
  for (const std::string& name : subfolders) {
    parts.push_back(name);
    FilesBelow(folder + platform::kPathDelim + name, parts, files);
    parts.pop_back();
  }
}

// A member's path as bsdtar makes it: without a drive ("C:/data/a" lands
// as data/a).
std::string WithoutDrive(const std::string& path) {
  const bool drive = path.size() >= 2 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':';
  if (!drive) return path;
  const std::size_t rest = path.find_first_not_of('/', 2);
  return rest == std::string::npos ? std::string() : path.substr(rest);
}

// bsdtar takes no member list: the whole archive goes into a private
// folder inside the restore's folder (the same volume, so a file moves by
// a rename and keeps its time), the chosen files are moved out of it and
// the rest is removed with it.
std::int64_t ExtractChosenMembers(const std::string& archiveFile, const ArchiveForm& form,
                                  const std::string& identityFile, const std::string& folder,
                                  const std::string& option, const std::string& source,
                                  const std::set<std::string>* wanted, const MemberChoice& choose) {
  const std::string staging = folder + platform::kPathDelim + kStagingFolderName;
  if (!platform::MakeNewOwnerOnlyDirectory(staging)) {
    throw ToolStepError("the folder " + staging + " cannot be made for unpacking: something is in its place");
  }
  struct Cleanup {
    const std::string& path;
    ~Cleanup() { RemoveTree(path); }
  } cleanup{staging};
  ExtractEveryMember(archiveFile, form, identityFile, staging, option, source);
  std::vector<std::string> parts;
  std::vector<std::vector<std::string>> files;
  FilesBelow(staging, parts, files);
  std::int64_t moved = 0;
  for (const std::vector<std::string>& file : files) {
    const std::string path = Joined(file, '/');
    if (IsMarkName(file[0]) || (wanted && !wanted->contains(path)) || (choose && !choose(path, false))) continue;
    const std::string target = folder + platform::kPathDelim + Joined(file, platform::kPathDelim);
    const std::vector<std::string> above(file.begin(), file.end() - 1);
    if (platform::EntryExists(target) || !MakeFolderBelow(folder, above) ||
        platform::Failed(platform::RenameOver(staging + platform::kPathDelim + Joined(file, platform::kPathDelim),
                                              target))) {
      platform::ShowWarning(path + " cannot be put in its place: something else is there");
      continue;
    }
    ++moved;
  }
  return moved;
}

}  // namespace

ArchiveForm ArchiveFormOf(const std::string& name) {
  ArchiveForm form;
  std::string plain = name;
  // The outer ending comes off first: "b.tar.zst.age" sets encrypted, leaves "b.tar.zst", then
  // sets known and zstd. "b.age" ends up encrypted but not known.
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

std::string ExtractArguments(const std::string& archiveFile, const std::string& option, const std::string& folder,
                             const std::string& memberList) {
  // --no-recursion comes before the list: tar reads it as a rule for the
  // names that follow, so that a file's name does not also take what an
  // archive holds below that name.
  return "--extract --file=" + QuoteArgument(archiveFile) + " " + option + " --directory=" + QuoteArgument(folder) +
         " --keep-old-files --no-same-permissions --no-recursion --null --files-from=" +
         QuoteArgument(memberList);
}

std::string ListArguments(const std::string& archiveFile, const std::string& option) {
  return "--list --file=" + QuoteArgument(archiveFile) + " " + option;
}

std::string VerboseListArguments(const std::string& archiveFile, const std::string& option) {
  return "--list --verbose --numeric-owner --quoting-style=c --file=" + QuoteArgument(archiveFile) + " " + option;
}

std::optional<ListedMember> ParseListedMember(const std::string& line) {
  // Mode, numeric owner, size, date and time hold no quote: the first one
  // opens the name.
  std::size_t at = line.find('"');
  if (line.size() < 10 || at == std::string::npos) return std::nullopt;
  ListedMember member;
  member.kind = line[0];
  member.mode = line.substr(1, 9);
  std::optional<std::string> name = Unquote(line, at);
  if (!name) return std::nullopt;
  member.name = std::move(*name);
  if (member.kind == 'l' || member.kind == 'h') {
    const std::string arrow = member.kind == 'l' ? " -> " : " link to ";
    if (line.compare(at, arrow.size(), arrow) != 0 || at + arrow.size() >= line.size() ||
        line[at + arrow.size()] != '"') {
      return std::nullopt;
    }
    at += arrow.size();
    std::optional<std::string> target = Unquote(line, at);
    if (!target) return std::nullopt;
    member.target = std::move(*target);
  }
  return member;
}

bool PrepareRestoreFolder(const std::string& folder) {
  // mkdir makes nothing where anything is, a link included.
  const bool made = platform::MakeNewOwnerOnlyDirectory(folder);
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == platform::kPathDelim) trimmed.pop_back();
  const std::size_t delim = trimmed.find_last_of(platform::kPathDelim);
  const std::string above = delim == std::string::npos ? "." : delim == 0 ? trimmed.substr(0, 1) : trimmed.substr(0, delim);
  if (!made && !platform::EntryExists(folder) && !platform::DirectoryExists(above)) {
    throw ToolStepError("the folder " + folder + " cannot be made (does the folder above it exist?)");
  }
  try {
    RefuseUnsafeFolder(folder);
    if (!made && !IsEmptyFolder(folder)) {
      throw ToolStepError("the folder " + folder + " is not empty: restore into a new or empty folder");
    }
  } catch (...) {
    if (made) platform::RemoveEmptyFolder(folder);
    throw;
  }
  return made;
}

void MarkRestoreUnfinished(const std::string& folder) {
  const std::string path = folder + platform::kPathDelim + kUnfinishedMarkName;
  const std::string text = std::string("kvd has not finished restoring into this folder: what is here may be incomplete") +
                           platform::kLineEnd;
  platform::OutputFile out;
  platform::ErrorCode code = out.Open(path, platform::OpenMode::kCreateNewOwnerOnly);
  if (!platform::Failed(code)) code = out.Write(text.data(), text.size());
  if (const platform::ErrorCode closed = out.Close(); !platform::Failed(code)) code = closed;
  if (platform::Failed(code)) {
    throw ToolStepError("the mark " + path + " cannot be made: " + platform::ErrorText(code));
  }
}

void MarkRestoreFinished(const std::string& folder) {
  platform::RemoveFile(folder + platform::kPathDelim + kUnfinishedMarkName);
}

bool MemberLeavesFolder(const std::string& printed) {
  std::string name = printed.starts_with("x ") ? printed.substr(2) : printed;
  // Setting bit 0x20 folds ASCII capitals to small letters, so "C:/a" and "c:\a" both count as
  // drive paths.
  const bool drive = name.size() >= 3 && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') &&
                     name[1] == ':' && (name[2] == '/' || name[2] == '\\');
  if (name.starts_with("/") || name.starts_with("\\") || drive) return true;
  std::size_t at = 0;
  // Names are compared part by part, split at either slash: "a/.." is caught at its second part,
  // while "a..b" is one part and passes.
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
  // With age in front, tar reads the decrypted stream from standard input, named "-"; the real
  // file name goes to age.
  const std::string source = form.encrypted ? "-" : archiveFile;
  return RunReader(archiveFile, form, identityFile, ListArguments(source, option), [](const std::string&) {});
}

ExtractionPlan JudgeArchive(const std::string& archiveFile, const ArchiveForm& form, const std::string& identityFile,
                            const std::vector<std::string>* members, const MemberChoice& choose) {
  ExtractionPlan plan;
  plan.archiveFile = archiveFile;
  plan.form = form;
  plan.identityFile = identityFile;
  plan.option = DecompressionOption(form);
  const std::string source = form.encrypted ? "-" : archiveFile;
  std::set<std::string> wanted;
  if (members) {
    for (const std::string& name : *members) {
      const std::string path = Joined(PartsOf(name), '/');
      wanted.insert(platform::kArchiverIsGnuTar ? path : WithoutDrive(path));
    }
  }
  const auto chosen = [&](const std::string& path, bool isFolder) {
    return (!members || wanted.contains(path)) && (!choose || choose(path, isFolder));
  };
  if (!platform::kArchiverIsGnuTar) {
    // Judged member by member as bsdtar extracts.
    if (members) plan.wanted = std::move(wanted);
    plan.byName = members != nullptr;
    plan.choose = choose;
    return plan;
  }

  // Judged from the whole listing before anything is made: a name may come
  // twice, once as a file and once as something tar must not make.
  std::vector<ListedMember> listed;
  const std::string listWhy = RunReader(archiveFile, form, identityFile, VerboseListArguments(source, plan.option),
                                        [&](const std::string& line) {
        if (line.empty()) return;
        std::optional<ListedMember> member = ParseListedMember(line);
        if (!member) throw ToolStepError("tar listed a member in a form kvd does not read: " + line);
        // tar would keep such a member inside the folder all the same; a
        // backup of this program never holds one, so this archive is not ours.
        if (MemberLeavesFolder(member->name)) {
          throw ToolStepError("the archive holds a member named outside the folder: " + member->name);
        }
        listed.push_back(std::move(*member));
      });
  if (!listWhy.empty()) throw ToolStepError(listWhy);

  std::map<std::string, std::string> refused;  // path below the folder -> why
  std::set<std::string> folders, others, seen;
  for (const ListedMember& m : listed) {
    const std::vector<std::string> parts = PartsOf(m.name);
    const std::string path = Joined(parts, '/');
    if (!chosen(path, m.kind == 'd')) continue;
    // tar would take each one, the second over or through the first.
    if (!seen.insert(path).second) {
      refused.emplace(path, "is more than one member of the archive");
    } else if (!parts.empty() && IsMarkName(parts[0])) {
      refused.emplace(path, "has the name of kvd's mark of an unfinished restore");
    } else if (m.kind == 'd') {
      folders.insert(path);
    } else if (m.kind == '-' || m.kind == 'l' || m.kind == 'h') {
      others.insert(path);
    } else {
      refused.emplace(path, "is " + KindText(m.kind) + ", which kvd never archives");
    }
  }
  // In the archive's order, which has a hard link after what it names.
  std::set<std::string> kept;
  for (const ListedMember& m : listed) {
    const std::string path = Joined(PartsOf(m.name), '/');
    if (m.kind == 'd' || !others.contains(path) || refused.contains(path)) continue;
    if (m.kind == 'h' && !kept.contains(Joined(PartsOf(m.target), '/'))) {
      refused.emplace(path, "is a hard link to " + m.target + ", which is not restored");
      kept.erase(path);
      continue;
    }
    kept.insert(path);
  }
  std::set<std::string> named;
  for (const ListedMember& m : listed) {
    const std::string path = Joined(PartsOf(m.name), '/');
    if (m.kind == 'd') {
      // The folder itself is the one prepared for the restore.
      if (!path.empty() && !refused.contains(path) && chosen(path, true) && HasModeWithheld(m.mode)) {
        plan.warnings.push_back(path + " is made as a folder with the usual mode, not its archived mode " + m.mode);
      }
      continue;
    }
    if (!kept.contains(path)) continue;
    if (m.kind != 'l' && HasModeWithheld(m.mode)) {
      plan.warnings.push_back(path + " is restored without the setuid, setgid or sticky bit and write for group and others of its archived mode " + m.mode);
    }
    if (named.insert(m.name).second) plan.names.push_back(m.name);
  }
  for (const auto& [path, why] : refused) plan.warnings.push_back(path + " " + why + ": not restored");
  for (const std::string& path : folders) {
    if (!refused.contains(path) && !path.empty()) plan.folders.push_back(path);
  }
  return plan;
}

std::int64_t ExtractJudged(const ExtractionPlan& plan, const std::string& folder) {
  for (const std::string& warning : plan.warnings) platform::ShowWarning(warning);
  const std::string source = plan.form.encrypted ? "-" : plan.archiveFile;
  if (!platform::kArchiverIsGnuTar) {
    RefuseUnsafeFolder(folder);
    if (!plan.byName && !plan.choose) {
      return ExtractEveryMember(plan.archiveFile, plan.form, plan.identityFile, folder, plan.option, source);
    }
    return ExtractChosenMembers(plan.archiveFile, plan.form, plan.identityFile, folder, plan.option, source,
                                plan.byName ? &plan.wanted : nullptr, plan.choose);
  }
  // Right before the first byte is written: the folder may have been
  // swapped or opened up since it was prepared.
  RefuseUnsafeFolder(folder);
  platform::WithholdWriteFromGroupAndOthers();
  if (!plan.names.empty()) {
    const std::string listPath = plan.archiveFile + ".members";
    const MemberList list(listPath, plan.names);
    const std::string why = RunReader(plan.archiveFile, plan.form, plan.identityFile,
                                      ExtractArguments(source, plan.option, folder, listPath),
                                      [](const std::string&) {});
    if (!why.empty()) throw ToolStepError(why);
  }
  // Folders come from kvd, with the usual mode: tar made those a file
  // needed, the empty ones follow.
  for (const std::string& path : plan.folders) {
    if (!MakeFolderBelow(folder, PartsOf(path))) {
      platform::ShowWarning(path + " cannot be made as a folder: something else is in its place");
    }
  }
  return static_cast<std::int64_t>(plan.names.size());
}

std::int64_t ExtractArchive(const std::string& archiveFile, const ArchiveForm& form, const std::string& identityFile,
                            const std::string& folder, const std::vector<std::string>* members,
                            const MemberChoice& choose) {
  return ExtractJudged(JudgeArchive(archiveFile, form, identityFile, members, choose), folder);
}

}  // namespace kvd
