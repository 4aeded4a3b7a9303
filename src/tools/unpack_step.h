// Reading an archive back, the archiving step run backwards: age decrypts
// (for an encrypted archive, with an identity file), tar decompresses and
// either lists every member to the end (the read-through of a
// verification) or extracts them into a folder (a restore). The archive is
// a file already fetched and checked; no shell runs anywhere.
#pragma once

#include <cstdint>
#include <string>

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

// "--extract --verbose --file=ARCHIVE OPTION --directory=FOLDER
// --keep-old-files": an existing file is never overwritten; tar's own rules
// strip a leading "/" and refuse ".." in member names, and links pointing
// out of the folder are made last, after every member that could go
// through them. "--list" in place of the extraction lists to the end.
std::string ExtractArguments(const std::string& archiveFile, const std::string& option,
                             const std::string& folder);
std::string ListArguments(const std::string& archiveFile, const std::string& option);

// Reads the archive through: decrypts it (identityFile, when encrypted),
// decompresses it and lists every member to the end. Returns why it does
// not read ("the archiver ended with exit status 2"), or empty.
std::string ReadArchiveThrough(const std::string& archiveFile, const ArchiveForm& form,
                               const std::string& identityFile);

// Extracts the archive into folder, which exists and is empty. Every
// member name tar reports is checked as it comes: an absolute name or one
// that climbs out with ".." stops the extraction (tar has already kept it
// inside folder). Returns the number of entries in folder afterwards that
// are not folders (Windows' tar reports its names elsewhere). Raises
// ToolStepError with the reason when a tool fails or a member name is
// refused.
std::int64_t ExtractArchive(const std::string& archiveFile, const ArchiveForm& form,
                            const std::string& identityFile, const std::string& folder);

// Decrypts the file encrypted into plain (made anew) with the age identity
// file. Raises ToolStepError naming what when age fails, and leaves no
// plain file behind then.
void DecryptFile(const std::string& encrypted, const std::string& plain, const std::string& identityFile,
                 const std::string& what);

// Whether a member name, as tar prints it, would land outside the folder
// it is extracted into (bsdtar's "x " before the name is taken off).
bool MemberLeavesFolder(const std::string& name);

}  // namespace kvd
