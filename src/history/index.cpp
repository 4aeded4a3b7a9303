/*
 * Writes the index text and reads it back. IndexHead, AppendIndexLine and IndexTail produce the
 * lines in the order a reader expects. IndexReader cuts incoming pieces into lines, puts what the
 * notes say into its header and hands each file line, parsed by ParseIndexLine, to the callback.
 * Finish has to follow the last Take, because a text that stops too early is noticed only there.
 * Nights pass through HolderText and ParseHolder, where 0 and "-" stand for each other, and
 * HistoryTable keeps its nights sorted so that it can search by halves.
 */
#include "history/index.h"

#include <algorithm>
#include <charconv>

#include "utils/date_time.h"
#include "utils/errors.h"

namespace kvd {
namespace {

constexpr char kIndexSuffix[] = ".index.gz";
constexpr char kEncryptedSuffix[] = ".age";
// IndexReader compares the first line with this as a whole, so changing it makes it refuse every
// index already written.
constexpr char kFirstLine[] = "# kvd index 1";
// A line longer than any path a system allows is damage, not a name.
constexpr std::size_t kLongestLine = 64 * 1024;

// The next blank-separated word of text, taken off its front.
std::string_view Word(std::string_view& text) {
  // Without a blank, end is npos and the whole rest is the word. Two blanks in a row give an empty
  // word, which the parsers refuse.
  const std::size_t end = text.find(' ');
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return word;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  if (text.empty()) return false;
  // from_chars takes no leading blank or plus sign and reports overflow as an error. Comparing end
  // with the text's end refuses trailing characters, as in "12x".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::int32_t> Holders(std::string_view text) {
  std::vector<std::int32_t> holders;
  while (!text.empty()) {
    // Words that are no date are skipped, and so is "-", since 0 names no archive. "2027.01.03 x
    // 2027.01.02 2027.01.03" ends as two sorted nights.
    if (const std::optional<std::int32_t> h = ParseHolder(Word(text)); h && *h != 0) holders.push_back(*h);
  }
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  return holders;
}

std::string HoldersText(const std::vector<std::int32_t>& holders) {
  std::string text;
  // The blank goes before each holder, so callers write "holds" without one and an empty list
  // leaves no blank at the line's end.
  for (const std::int32_t h : holders) text += " " + HolderText(h);
  return text;
}

// "kept D holds D D ..." (after any "# ").
std::optional<KeptNight> ParseKept(std::string_view line) {
  // The prefix is optional because HistoryTable::Text writes these lines without it, while
  // IndexTail writes them as notes.
  if (line.starts_with("# ")) line.remove_prefix(2);
  if (Word(line) != "kept") return std::nullopt;
  const std::optional<std::int32_t> night = ParseHolder(Word(line));
  // "kept -" is refused here, as night 0 is no night. An empty list after "holds" is accepted.
  if (!night || *night == 0 || Word(line) != "holds") return std::nullopt;
  return KeptNight{*night, Holders(line)};
}

}  // namespace

std::string IndexNameOf(const std::string& archiveName) {
  const bool encrypted = archiveName.ends_with(kEncryptedSuffix);
  // "web.tar.gz.age" gives "web.tar.gz.age.index.gz.age": the inner ".age" belongs to the
  // archive's name, the outer one to the index.
  return archiveName + kIndexSuffix + (encrypted ? kEncryptedSuffix : "");
}

std::optional<std::string> ArchiveOfIndex(const std::string& indexName) {
  std::string name = indexName;
  const bool encrypted = name.ends_with(std::string(kIndexSuffix) + kEncryptedSuffix);
  // sizeof counts the terminating zero of the array, hence the 1 taken off.
  if (encrypted) name.resize(name.size() - (sizeof(kEncryptedSuffix) - 1));
  if (!name.ends_with(kIndexSuffix)) return std::nullopt;
  name.resize(name.size() - (sizeof(kIndexSuffix) - 1));
  // Both endings must agree, as IndexNameOf makes them: "a.age.index.gz" and "a.index.gz.age" are
  // both refused. A bare ".index.gz" leaves no archive name.
  if (encrypted != name.ends_with(kEncryptedSuffix) || name.empty()) return std::nullopt;
  return name;
}

const KeptNight* HistoryTable::Find(std::int32_t night) const {
  // The search relies on nights being sorted. Put and Retain keep it so, but the vector is public,
  // and code that fills it directly must keep the order too.
  const auto at = std::lower_bound(nights.begin(), nights.end(), night,
                                   [](const KeptNight& k, std::int32_t n) { return k.night < n; });
  return at != nights.end() && at->night == night ? &*at : nullptr;
}

void HistoryTable::Put(KeptNight night) {
  const auto at = std::lower_bound(nights.begin(), nights.end(), night.night,
                                   [](const KeptNight& k, std::int32_t n) { return k.night < n; });
  // Replacing an equal night keeps each night in the table once, and inserting at the lower bound
  // keeps the order.
  if (at != nights.end() && at->night == night.night) {
    *at = std::move(night);
  } else {
    nights.insert(at, std::move(night));
  }
}

void HistoryTable::Retain(const std::function<bool(std::int32_t)>& keep) {
  std::erase_if(nights, [&](const KeptNight& k) { return !keep(k.night); });
}

std::string HistoryTable::Text() const {
  std::string text;
  for (const KeptNight& k : nights) text += "kept " + HolderText(k.night) + " holds" + HoldersText(k.holders) + "\n";
  return text;
}

HistoryTable HistoryTable::Parse(std::string_view text) {
  HistoryTable table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // When a night appears twice, the later line replaces the earlier one.
    if (const std::optional<KeptNight> k = ParseKept(text.substr(0, end))) table.Put(*k);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return table;
}

std::string HolderText(std::int32_t holder) {
  return holder > 0 ? DottedDate(DateFromDayNumber(holder)) : std::string("-");
}

std::optional<std::int32_t> ParseHolder(std::string_view text) {
  // The result 0 is a valid answer, "in no archive", and differs from nullopt, "not readable".
  // Callers that need a real night test for both.
  if (text == "-") return 0;
  int year = 0, month = 0, day = 0;
  // The length is tested first, so the fixed positions after it exist.
  if (text.size() != 10 || text[4] != '.' || text[7] != '.' || !ParseNumber(text.substr(0, 4), year) ||
      !ParseNumber(text.substr(5, 2), month) || !ParseNumber(text.substr(8, 2), day)) {
    return std::nullopt;
  }
  // ParseNumber lets a minus sign through for an int, so a month written "-1" gets this far and is
  // refused by the range.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const CalendarDate date{year, month, day};
  const std::int64_t number = DayNumber(date);
  // 31 February is no night.
  if (DateFromDayNumber(number) != date) return std::nullopt;
  return static_cast<std::int32_t>(number);
}

void AppendIndexLine(std::string& out, std::string_view holderText, std::uint64_t size, std::int64_t modified,
                     std::string_view path) {
  // Twenty digits each at most, and a sign.
  char sizeText[24];
  char modifiedText[24];
  // to_chars writes no terminating zero, so the length comes from the returned end pointer.
  const char* sizeEnd = std::to_chars(sizeText, sizeText + sizeof(sizeText), size).ptr;
  const char* modifiedEnd = std::to_chars(modifiedText, modifiedText + sizeof(modifiedText), modified).ptr;
  // The holder arrives as finished text and is not checked. It must have the form HolderText
  // gives, or ParseIndexLine will refuse the line.
  out.append(holderText);
  out.push_back(' ');
  out.append(sizeText, static_cast<std::size_t>(sizeEnd - sizeText));
  out.push_back(' ');
  out.append(modifiedText, static_cast<std::size_t>(modifiedEnd - modifiedText));
  out.push_back(' ');
  out.append(path);
  out.push_back('\n');
}

std::optional<IndexEntry> ParseIndexLine(std::string_view line) {
  // A holder starts with a digit or "-", so a file line cannot be mistaken for a note.
  if (line.empty() || line.front() == '#') return std::nullopt;
  IndexEntry entry;
  const std::optional<std::int32_t> holder = ParseHolder(Word(line));
  // The operands run left to right, and each Word takes the next field, so their order is the
  // order in the line. What remains is the path, blanks included: "- 55 1600000000 my file.txt"
  // gives "my file.txt".
  if (!holder || !ParseNumber(Word(line), entry.size) || !ParseNumber(Word(line), entry.modified) ||
      line.empty()) {
    return std::nullopt;
  }
  entry.holder = *holder;
  entry.path.assign(line);
  return entry;
}

void IndexReader::Take(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    const std::string_view part = piece.substr(0, end);
    // Tested before anything is appended, so pending_ stays within the limit even when no line end
    // ever comes. lineNumber_ counts finished lines, so the current one is one more.
    if (pending_.size() + part.size() > kLongestLine) {
      throw Exception("line " + std::to_string(lineNumber_ + 1) + " of the index is too long to be a file's");
    }
    if (end == std::string_view::npos) {
      pending_.append(part);
      return;
    }
    // A line lying whole in the piece is passed on without a copy. Otherwise its last part is
    // joined to pending_, which may be cleared only after Line returns, since Line works on a view
    // of it.
    if (pending_.empty()) {
      Line(part);
    } else {
      pending_.append(part);
      Line(pending_);
      pending_.clear();
    }
    piece.remove_prefix(end + 1);
  }
}

void IndexReader::Finish() {
  // An "# end" without its line end is still waiting in pending_, so it counts as cut short too.
  if (!pending_.empty()) throw Exception("the index is cut short: its last line has no end");
  if (lineNumber_ == 0) throw Exception("the index is empty");
  if (!header_.ended) throw Exception("the index is cut short: it has no end line");
}

void IndexReader::Line(std::string_view line) {
  ++lineNumber_;
  if (lineNumber_ == 1) {
    if (line != kFirstLine) throw Exception("it is no index of kvd (its first line is not \"" + std::string(kFirstLine) + "\")");
    return;
  }
  // Even an empty line after "# end" is refused.
  if (afterEnd_) throw Exception("the index goes on after its end line");
  if (line.starts_with("#")) {
    std::string_view note = line.substr(line.starts_with("# ") ? 2 : 1);
    std::string_view rest = note;
    const std::string_view key = Word(rest);
    if (key == "folder") {
      header_.folder.assign(rest);
    } else if (key == "night") {
      const std::optional<std::int32_t> night = ParseHolder(Word(rest));
      if (night) header_.night = *night;
      // The rest of the line is the archive's name, so blanks in it survive.
      header_.archive.assign(rest);
    } else if (key == "files") {
      ParseNumber(Word(rest), header_.files);
      // A note without "archived" leaves that count at -1, "not said".
      if (Word(rest) == "archived") ParseNumber(Word(rest), header_.archived);
    } else if (key == "archive-size") {
      ParseNumber(Word(rest), header_.archiveBytes);
    } else if (key == "holds") {
      header_.holds = Holders(rest);
    } else if (key == "kept") {
      if (const std::optional<KeptNight> k = ParseKept(note)) header_.kept.Put(*k);
    } else if (key == "end") {
      header_.ended = true;
      afterEnd_ = true;
    }
    return;
  }
  const std::optional<IndexEntry> entry = ParseIndexLine(line);
  // An empty line ends up here as well, because ParseIndexLine gives nothing for it.
  if (!entry) throw Exception("line " + std::to_string(lineNumber_) + " of the index cannot be read");
  // The entry lives only for this call, so the callback must copy what it wants to keep.
  file_(*entry);
}

std::string IndexHead(const std::string& folder, std::int32_t night, const std::string& archiveName) {
  // Ends with a line end, so file lines can follow directly.
  return std::string(kFirstLine) + "\n# folder " + folder + "\n# night " + HolderText(night) + " " + archiveName + "\n";
}

std::string IndexTail(std::int64_t files, std::int64_t archived, const std::vector<std::int32_t>& holds,
                      const HistoryTable& kept, std::int64_t archiveBytes) {
  std::string text = "# files " + std::to_string(files) + " archived " + std::to_string(archived) + "\n";
  // A size of 0 is written; only a negative one means unknown.
  if (archiveBytes >= 0) text += "# archive-size " + std::to_string(archiveBytes) + "\n";
  text += "# holds" + HoldersText(holds) + "\n";
  for (const KeptNight& k : kept.nights) text += "# kept " + HolderText(k.night) + " holds" + HoldersText(k.holders) + "\n";
  // This has to stay last, because IndexReader refuses any line after it.
  return text + "# end\n";
}

std::string MemberName(const std::string& folder, std::string_view path) {
  std::string member = folder;
  std::replace(member.begin(), member.end(), '\\', '/');
  // "/srv/data" and "docs/a.txt" give "srv/data/docs/a.txt". A folder of "/" alone becomes empty,
  // and the member is then just the path.
  const std::size_t lead = member.find_first_not_of('/');
  member.erase(0, lead == std::string::npos ? member.size() : lead);
  if (!member.empty() && member.back() != '/') member.push_back('/');
  member.append(path);
  return member;
}

}  // namespace kvd
