/*
 * Turns what the archiving tools print into warnings, passed-on text or silence. Take cuts the
 * arriving pieces into lines and Finish hands over a last one without a line end; both feed Line,
 * which has the line classified and acts on its kind. ClassifyArchiverLine holds the knowledge of
 * the tools' wording, and Unescaped restores the names it cuts out. The counts add up over the run
 * and are complete only after Finish; the archiving step then uses them to judge bsdtar's exit
 * status 1.
 */
#include "tools/archiver_messages.h"

#include <algorithm>
#include <array>

#include "platform/application.h"
#include "platform/file_system.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// A tool that prints one endless line is still read; only this much of it
// is kept.
constexpr std::size_t kLongestLine = 4096;

// The text is a fixed beginning, so whatever follows it may vary: "File shrank by" fits any number
// of bytes.
struct Marker {
  std::string_view text;  // what follows "PATH: "
  ArchiverNoteKind kind;
};

// GNU tar prints "Warning: " before these under --ignore-failed-read;
// bsdtar prints the first few as they are.
constexpr std::array<Marker, 9> kFileMarkers = {{
    {"Cannot stat", ArchiverNoteKind::kUnreadFile},
    {"Cannot open", ArchiverNoteKind::kUnreadFile},
    {"Cannot readlink", ArchiverNoteKind::kUnreadFile},
    {"Read error", ArchiverNoteKind::kUnreadFile},
    {"File shrank by", ArchiverNoteKind::kUnreadFile},
    {"File removed before we read it", ArchiverNoteKind::kUnreadFile},
    {"Couldn't read", ArchiverNoteKind::kUnreadFile},
    {"file changed as we read it", ArchiverNoteKind::kChangedFile},
    {"File size changed", ArchiverNoteKind::kChangedFile},
}};

// Compared with the start of the text after "PROGRAM: ". A note not covered here counts as kOther,
// and a single such line makes bsdtar's status 1 fail the step.
constexpr std::array<std::string_view, 4> kRoutine = {
    "Removing leading",  // "`/' from member names", "'/' from hard link targets"
    "Exiting with failure status due to previous errors",  // the exit status says so
    "Error exit delayed from previous errors",             // bsdtar's form of it
    "Removing drive letter",
};

int OctalDigit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// Undoes GNU tar's escape quoting of a name.
std::string Unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    // Three octal digits make one byte: "\303" gives 3*64 + 0*8 + 3 = 195. A non-ASCII UTF-8
    // letter takes several such escapes, put back byte by byte.
    if (i + 3 < text.size() && OctalDigit(next) >= 0 && OctalDigit(text[i + 2]) >= 0 &&
        OctalDigit(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(OctalDigit(next) * 64 + OctalDigit(text[i + 2]) * 8 + OctalDigit(text[i + 3])));
      i += 3;
      continue;
    }
    // The strings pair by position ('n' and the newline are both at index 4), so an addition must
    // go into both at the same place. A letter not in kFrom keeps its backslash.
    static constexpr std::string_view kFrom = "\\abfnrtv?", kTo = "\\\a\b\f\n\r\t\v?";
    const std::size_t at = kFrom.find(next);
    if (at == std::string_view::npos) out.push_back('\\');
    out.push_back(at == std::string_view::npos ? next : kTo[at]);
    ++i;
  }
  return out;
}

}  // namespace

ArchiverNote ClassifyArchiverLine(std::string_view line, bool escapedNames) {
  ArchiverNote note;
  // "PROGRAM: " comes first; a line without it is none of tar's notes.
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return note;
  const std::string_view text = line.substr(colon + 2);
  for (std::string_view routine : kRoutine) {
    if (text.starts_with(routine)) {
      note.kind = ArchiverNoteKind::kRoutine;
      return note;
    }
  }
  auto name = [escapedNames](std::string_view raw) {
    return escapedNames ? Unescaped(raw) : std::string(raw);
  };
  // bsdtar: "Couldn't open PATH: REASON".
  constexpr std::string_view kCouldNotOpen = "Couldn't open ";
  if (text.starts_with(kCouldNotOpen)) {
    // Split at the last ": ", so a path such as "a: b" stays whole.
    const std::size_t end = text.rfind(": ");
    if (end == std::string_view::npos || end < kCouldNotOpen.size()) return note;
    note.kind = ArchiverNoteKind::kUnreadFile;
    note.file = name(text.substr(kCouldNotOpen.size(), end - kCouldNotOpen.size()));
    note.reason = "Couldn't open: " + std::string(text.substr(end + 2));
    return note;
  }
  // "PATH: [Warning: ]MARKER...": the last marker found is the tool's own,
  // whatever a name holds.
  std::size_t best = std::string_view::npos;
  const Marker* found = nullptr;
  for (const Marker& m : kFileMarkers) {
    const std::string needle = ": " + std::string(m.text);
    const std::size_t at = text.rfind(needle);
    // npos is the largest size_t, so without the first test at > best could never accept the first
    // hit.
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) {
      best = at;
      found = &m;
    }
  }
  if (found == nullptr || best == 0) return note;
  std::string_view path = text.substr(0, best);
  // "x: Warning: Cannot open: Permission denied" gives best = 10 and the path "x: Warning";
  // cutting the nine characters of the suffix leaves "x", and the reason starts at 12 with "Cannot
  // open".
  constexpr std::string_view kWarning = ": Warning";
  if (path.ends_with(kWarning)) path.remove_suffix(kWarning.size());
  note.kind = found->kind;
  note.file = name(path);
  note.reason = std::string(text.substr(best + 2));
  return note;
}

std::string ArchiverWarning(std::string_view line, bool escapedNames) {
  const ArchiverNote note = ClassifyArchiverLine(line, escapedNames);
  switch (note.kind) {
    case ArchiverNoteKind::kRoutine:
    case ArchiverNoteKind::kOther:
      return "";
    case ArchiverNoteKind::kUnreadFile:
      return "File not archived whole, the archiver could not read it: " + ControlShown(note.file) + " (" +
             ControlShown(note.reason) + ")";
    case ArchiverNoteKind::kChangedFile:
      return "File changed while it was archived, its copy may be inconsistent: " + ControlShown(note.file);
  }
  return "";
}

// A piece may end in the middle of a line; pending_ carries the beginning over to the next call,
// so "tar: a: Read er" and "ror\n" are judged as one line.
void ArchiverMessages::Take(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    const std::string_view part = piece.substr(0, end);
    // Past the limit the rest of the line is dropped, but its newline is still looked for, so the
    // next line starts afresh.
    if (pending_.size() < kLongestLine) pending_.append(part.substr(0, kLongestLine - pending_.size()));
    if (end == std::string_view::npos) return;
    Line(pending_);
    pending_.clear();
    piece.remove_prefix(end + 1);
  }
}

void ArchiverMessages::Finish() {
  if (!pending_.empty()) Line(pending_);
  pending_.clear();
}

void ArchiverMessages::Line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Blank lines must not reach otherLines_, or they would weigh against the archive like a real
  // message.
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  const ArchiverNote note = ClassifyArchiverLine(line, escapedNames_);
  const ArchiverNoteKind kind = note.kind;
  if (kind == ArchiverNoteKind::kRoutine) return;
  if (kind == ArchiverNoteKind::kOther) {
    ++otherLines_;
    platform::PassOnToolText(std::string(line) + platform::kLineEnd);
    return;
  }
  ++fileWarnings_;
  // One entry per warning: a file named in two lines is listed twice.
  warnedFiles_.push_back(note.file);
  platform::ShowWarning(ArchiverWarning(line, escapedNames_));
}

}  // namespace kvd
