// The nightly index: every file of the folder as the night's walk found it
// (after exclusions), with its size, its modification time and the night
// whose archive holds that version. It lies beside the night's archive on
// the server and in archive/, so the folder can be put back as it was on
// any kept night, by kvd or by hand with zcat (or age -d) and tar.
//
// Its text, once decompressed, lines ended by LF whatever the system:
//   # kvd index 1
//   # folder /srv/data                       the walked folder
//   # night 2027.01.04 2027.01.04-web.tar.gz  the night and its archive
//   2027.01.04 1234 1798675200 docs/a.txt    HOLDER SIZE MTIME PATH
//   - 55 1600000000 old/b.txt                 "-": in no archive
//   # files 2 archived 1                     the folder's files, tonight's archive's
//   # archive-size 52011                     the archive's bytes (not in older indexes)
//   # holds 2027.01.04                       the nights whose archives this index names
//   # kept 2027.01.03 holds 2027.01.02 2027.01.03   each earlier kept night's
//   # end
// HOLDER is a night as YYYY.MM.DD: its archive is that night's archive of
// this backup. MTIME is seconds since 1970 (UTC). PATH is below the folder,
// with "/" between names, and runs to the end of the line (blanks and all).
// In the archive a file's member name is the folder's path without its
// leading "/", a "/", and PATH. Lines starting with "#" are notes; a reader
// skips a note it does not know.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvd {

// "NAME.index.gz" beside archive NAME; ".age" after it when the archive is
// encrypted (NAME ends in ".age").
std::string IndexNameOf(const std::string& archiveName);
// Whether name is an index's name, and of which archive.
std::optional<std::string> ArchiveOfIndex(const std::string& indexName);

// The nights whose archives each kept night's index names, so that
// retention never takes an archive that one of them needs.
struct KeptNight {
  std::int32_t night = 0;               // DayNumber
  std::vector<std::int32_t> holders;    // sorted DayNumbers
};

struct HistoryTable {
  std::vector<KeptNight> nights;  // sorted by night
  // The night's entry, or null when the table does not know it.
  const KeptNight* Find(std::int32_t night) const;
  // Adds or replaces the night's entry.
  void Put(KeptNight night);
  // Keeps only the nights for which keep says true.
  void Retain(const std::function<bool(std::int32_t night)>& keep);
  // "kept YYYY.MM.DD holds YYYY.MM.DD ..." lines, LF-ended.
  std::string Text() const;
  // Reads Text()'s lines (and an index's "# kept" notes); skips what it
  // cannot read.
  static HistoryTable Parse(std::string_view text);
};

// One file of an index.
struct IndexEntry {
  std::int32_t holder = 0;  // DayNumber, 0: in no archive
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::string path;         // below the folder, "/"-separated
};

// "YYYY.MM.DD" or "-".
std::string HolderText(std::int32_t holder);
// The holder a text names; nothing when it names none.
std::optional<std::int32_t> ParseHolder(std::string_view text);

// Appends one file line (with its LF) to out.
void AppendIndexLine(std::string& out, std::string_view holderText, std::uint64_t size, std::int64_t modified,
                     std::string_view path);
// Reads one line without its LF; nothing for a note or a line it cannot read.
std::optional<IndexEntry> ParseIndexLine(std::string_view line);

// What an index says besides its files.
struct IndexHeader {
  std::string folder;
  std::int32_t night = 0;
  std::string archive;
  std::int64_t files = -1;     // -1: not said
  std::int64_t archived = -1;
  std::int64_t archiveBytes = -1;  // -1: not said
  std::vector<std::int32_t> holds;
  HistoryTable kept;
  bool ended = false;          // "# end" seen: the index is whole
};

// Takes an index's text in pieces and hands each file on; the notes fill
// the header. Raises Exception for a text that is no index of kvd (its
// first line) or holds a line it cannot read (with its number).
class IndexReader {
 public:
  explicit IndexReader(std::function<void(const IndexEntry&)> file) : file_(std::move(file)) {}
  void Take(std::string_view piece);
  // Raises unless the index is whole ("# end" last).
  void Finish();
  const IndexHeader& Header() const { return header_; }

 private:
  void Line(std::string_view line);

  std::function<void(const IndexEntry&)> file_;
  IndexHeader header_;
  std::string pending_;
  std::int64_t lineNumber_ = 0;
  bool afterEnd_ = false;
};

// The first lines of an index.
std::string IndexHead(const std::string& folder, std::int32_t night, const std::string& archiveName);
// Its last lines; archiveBytes < 0 writes no archive-size note.
std::string IndexTail(std::int64_t files, std::int64_t archived, const std::vector<std::int32_t>& holds,
                      const HistoryTable& kept, std::int64_t archiveBytes = -1);

// The member name of a file in its archive (see above).
std::string MemberName(const std::string& folder, std::string_view path);

}  // namespace kvd
