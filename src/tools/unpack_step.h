// Reading an archive back, the archiving step run backwards: age decrypts
// (for an encrypted archive, with an identity file), tar decompresses and
// either lists every member to the end (the read-through of a
// verification) or extracts them into a folder (a restore). The archive is
// a file already fetched and checked; no shell runs anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kvd {

// How an archive was made, by its name: .tar.gz or .tar.zst, each with
// .age when encrypted.
struct ArchiveForm {
  bool known = false;
  bool zstd = false;
  bool encrypted = false;
};
ArchiveForm ArchiveFormOf(const std::string& name);

// tar's option for reading the form: pigz where it is installed (the same
// gzip, read with its own threads for input, output and the check), else
// --gzip; zstd through the zstd tool. Raises ToolStepError "the
// decompressor zstd was not found" when it is missing.
std::string DecompressionOption(const ArchiveForm& form);

// "--extract --file=ARCHIVE OPTION --directory=FOLDER --keep-old-files
// --no-same-permissions --no-recursion --null
// --files-from=MEMBERS": only the members named in MEMBERS (NUL-separated,
// as stored), each by its own name alone; an existing file is never
// overwritten; no setuid, setgid
// or sticky bit is made; tar's own rules strip a leading "/" and refuse
// ".." in member names, and links pointing out of the folder are made last,
// after every member that could go through them. ListArguments lists every
// member to the end; VerboseListArguments with each one's kind, mode and
// name, the names in C quoting and owners as numbers.
std::string ExtractArguments(const std::string& archiveFile, const std::string& option, const std::string& folder,
                             const std::string& memberList);
std::string ListArguments(const std::string& archiveFile, const std::string& option);
std::string VerboseListArguments(const std::string& archiveFile, const std::string& option);

// Reads the archive through: decrypts it (identityFile, when encrypted),
// decompresses it and lists every member to the end. Returns why it does
// not read ("the archiver ended with exit status 2"), or empty.
std::string ReadArchiveThrough(const std::string& archiveFile, const ArchiveForm& form,
                               const std::string& identityFile);

// The name of the mark a restore leaves in its folder until it has ended.
inline constexpr const char* kUnfinishedMarkName = ".kvd-restore-unfinished";
// The private folder an archive is unpacked into, inside the restore's
// folder, where the archiver takes no member list.
inline constexpr const char* kStagingFolderName = ".kvd-restore-unpacking";

// Makes folder ready for restores into it, once, before anything is
// fetched: a new folder for the running user alone (its parent must exist),
// or an empty one that only the running user can change
// (platform::PrivateFolderRefusal). Returns true when it made the folder.
// Raises ToolStepError with the reason, having made nothing.
bool PrepareRestoreFolder(const std::string& folder);

// The mark of an unfinished restore: made in folder before the first
// extraction, removed only after the last one succeeded, so that a restore
// killed on the way leaves a folder that says so. Raises ToolStepError when
// the mark cannot be made; removing it never fails loudly.
void MarkRestoreUnfinished(const std::string& folder);
void MarkRestoreFinished(const std::string& folder);

// One member of an archive as tar lists it verbosely: its kind letter
// ('-' file, 'h' hard link, 'l' symbolic link, 'd' folder, 'c', 'b', 'p'
// ...), its mode text, its name as stored and, for a link, what it names.
struct ListedMember {
  char kind = '?';
  std::string mode;
  std::string name;
  std::string target;
};
// One line of VerboseListArguments' output; nothing when it is none.
std::optional<ListedMember> ParseListedMember(const std::string& line);

// Extracts the archive into folder, prepared by PrepareRestoreFolder and
// checked again here. Only regular files, hard links to them, symbolic
// links and folders are made: every other member, one named as the mark of
// an unfinished restore, and a hard link to a member not made are skipped,
// each named in a warning (platform::ShowWarning). Folders are made with the
// usual mode, never the archive's; files keep their permission bits but for
// setuid, setgid, sticky and write by group or others (a warning names each
// member whose archived mode had them). members, when given, holds the names
// (as stored, or without "./" and trailing "/") of the only members to
// consider. An absolute name or one that climbs out with ".." refuses the
// whole archive before anything is extracted. With bsdtar (Windows'
// tar.exe, platform::kArchiverIsGnuTar false) every member is extracted and
// its name checked as it comes. Returns the
// number of files and links extracted. Raises ToolStepError with the reason when a
// tool fails, a member name is refused or the folder is no longer safe.
// choose, when given, also decides for each member, by its path as stored
// (without "./" and trailing "/") and whether it is a folder.
// bsdtar takes no member list: with members or choose, the archive is
// extracted whole into a private folder inside folder, and the chosen
// files are moved to their places from there (the rest goes with it).
using MemberChoice = std::function<bool(const std::string& path, bool isFolder)>;
std::int64_t ExtractArchive(const std::string& archiveFile, const ArchiveForm& form, const std::string& identityFile,
                            const std::string& folder, const std::vector<std::string>* members = nullptr,
                            const MemberChoice& choose = {});

// ExtractArchive in its two halves, so that the next archive can be judged
// while this one is extracted. JudgeArchive reads the listing and decides
// what is made, showing nothing and touching no folder: it may run on a
// helper thread. ExtractJudged gives the plan's warnings and extracts into
// folder; on the thread that gives warnings. choose must outlive the plan.
struct ExtractionPlan {
  std::string archiveFile;
  ArchiveForm form;
  std::string identityFile;
  std::string option;                 // tar's decompression option
  std::vector<std::string> names;     // GNU tar: the members to extract, as stored
  std::vector<std::string> folders;   // GNU tar: the folders to make, below the folder
  std::vector<std::string> warnings;  // what was refused or withheld, to be shown
  // bsdtar: what ExtractArchive was given, judged as it extracts.
  bool byName = false;
  std::set<std::string> wanted;
  MemberChoice choose;
};
ExtractionPlan JudgeArchive(const std::string& archiveFile, const ArchiveForm& form, const std::string& identityFile,
                            const std::vector<std::string>* members = nullptr, const MemberChoice& choose = {});
std::int64_t ExtractJudged(const ExtractionPlan& plan, const std::string& folder);

// Decrypts the file encrypted into plain (made anew) with the age identity
// file. Raises ToolStepError naming what when age fails, and leaves no
// plain file behind then.
void DecryptFile(const std::string& encrypted, const std::string& plain, const std::string& identityFile,
                 const std::string& what);

// Whether a member name, as tar prints it, would land outside the folder
// it is extracted into (bsdtar's "x " before the name is taken off).
bool MemberLeavesFolder(const std::string& name);

}  // namespace kvd
