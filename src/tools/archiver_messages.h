// What the archiving tools print on standard error (tar, the compressor tar
// starts, age), sorted line by line. A line about a listed file that could
// not be read whole, or changed while it was read, becomes a warning naming
// the file and the reason: tar goes on and ends well, so the warning is all
// that tells the admin the file is in no archive (or is zeros). tar's
// routine notes are dropped: cron mails whatever a job prints, and a good
// night must print nothing. Any other line is passed on to standard error
// as it is, as the tools' own words always were.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvd {

enum class ArchiverNoteKind {
  kUnreadFile,     // a listed file not archived, or not whole
  kChangedFile,    // archived, but it changed while it was read
  kRoutine,        // no news ("Removing leading `/' from member names")
  kOther,          // anything else
};

struct ArchiverNote {
  ArchiverNoteKind kind = ArchiverNoteKind::kOther;
  std::string file;    // for the file kinds, as the tool named it
  std::string reason;  // for the file kinds, the tool's words about it
};

// Sorts one line (without its line end) in GNU tar's forms ("tar: PATH:
// Warning: Cannot open: Permission denied", "tar: PATH: File shrank by 10
// bytes; padding with zeros", "tar: PATH: file changed as we read it",
// names escaped as GNU tar escapes them) and bsdtar's ("tar: Couldn't open
// PATH: Permission denied", "tar: PATH: Cannot stat: ..."). escapedNames:
// the tool escapes a name's backslashes and unprintable bytes (GNU tar:
// "\\", "\303\274"), which are undone; bsdtar prints names as they are.
ArchiverNote ClassifyArchiverLine(std::string_view line, bool escapedNames);

// The warning for a line about a file; empty for any other line.
std::string ArchiverWarning(std::string_view line, bool escapedNames);

// Takes the tools' standard error in pieces as it arrives and gives the
// warning of each whole line about a file at once (platform::ShowWarning),
// so they count with every other warning of the run; other lines that are
// not routine go on to standard error (platform::PassOnToolText).
class ArchiverMessages {
 public:
  explicit ArchiverMessages(bool escapedNames) : escapedNames_(escapedNames) {}
  void Take(std::string_view piece);
  // Whatever is left without a line end, at the tools' end.
  void Finish();
  std::size_t FileWarnings() const { return fileWarnings_; }
  // The files warned about, as the tool named them (escapes undone).
  const std::vector<std::string>& WarnedFiles() const { return warnedFiles_; }
  std::size_t OtherLines() const { return otherLines_; }

 private:
  void Line(std::string_view line);

  bool escapedNames_;
  std::string pending_;
  std::size_t fileWarnings_ = 0;
  std::vector<std::string> warnedFiles_;
  std::size_t otherLines_ = 0;
};

}  // namespace kvd
