#include "selection/file_list.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "selection/list_files.h"
#include "utils/date_time.h"
#include "utils/errors.h"
#include "utils/terminate_request.h"
#include "utils/text_file.h"

namespace kvd {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Wider than any zone offset plus a daylight-saving shift.
constexpr std::int64_t kZoneMargin = 2 * kSecondsPerDay;
// Keeps the seconds arithmetic far from overflow; such days are beyond any
// file time anyway.
constexpr std::int64_t kDayLimit = 1'000'000'000'000;

std::string Printable(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\n', '?');
  return text;
}

}  // namespace

AgeTest::AgeTest(std::int64_t cutoffDay)
    : cutoffDay_(std::clamp(cutoffDay, -kDayLimit, kDayLimit)) {
  const std::int64_t utcMidnight = (cutoffDay_ - kUnixEpochDay) * kSecondsPerDay;
  sureOld_ = utcMidnight - kZoneMargin;
  sureNew_ = utcMidnight + kZoneMargin;
}

bool AgeTest::Passes(std::int64_t lastWriteUnix) const {
  if (lastWriteUnix >= sureNew_) return true;
  if (lastWriteUnix < sureOld_) return false;
  platform::LocalTime local;
  if (!platform::ToLocalTime(lastWriteUnix, local)) {
    return lastWriteUnix >= sureOld_ + kZoneMargin;  // the UTC date then
  }
  return DayNumber({local.year, local.month, local.day}) >= cutoffDay_;
}

namespace {

// Lines and warnings of consecutive folders, held until their turn.
struct Chunk {
  std::string lines;
  std::vector<std::string> warnings;
  std::vector<RecordEntry> entries;
  std::string index;
  int selected = 0;
  bool done = false;
};

// Lists the files of one folder after another; what it selects goes to a
// TextFile or, for a chunk, to memory, and what it leaves out is warned
// about at once or kept with the chunk.
class FolderLister {
 public:
  FolderLister(const AgeTest& age, const FolderStructureMap& map, const ArrivalsTracking& arrivals)
      : age_(age), map_(map), arrivals_(arrivals) {}

  // entries: where tonight's entries go when they are kept; index: where
  // tonight's index lines go (or null).
  template <class Out, class Index>
  int List(std::string_view folderPath, Out& out, std::vector<std::string>* warnings,
           std::vector<RecordEntry>* entries, Index* index) {
    warnings_ = warnings;
    folder_.assign(folderPath);
    const bool excluding = !map_.Exclusions().Empty();
    std::size_t relativePrefix = 0;
    if (excluding || index != nullptr) {
      relative_ = map_.RelativePath(folder_);
      if (!relative_.empty()) relative_.push_back('/');
      relativePrefix = relative_.size();
    }
    if (const auto code = listing_.Open(folder_, kListSelection); platform::Failed(code)) {
      Warn("Folder not listed: " + Printable(folder_) + " (" + InOutError::MessageFor(code) + ")");
      return 0;
    }
    line_.assign(folder_);
    if (line_.empty() || line_.back() != platform::kPathDelim) line_.push_back(platform::kPathDelim);
    const std::size_t prefix = line_.size();
    const std::uint64_t folderHash = entries != nullptr ? FolderHash(line_) : 0;
    int selected = 0;
    std::string_view name;
    while (listing_.Next(name)) {
      line_.resize(prefix);
      line_.append(name);
      if (name.find('\n') != std::string_view::npos) {
        // tar reads one name per line; this one would name other files.
        Warn("File left out, its name holds a line break: " + Printable(line_));
        continue;
      }
      std::int64_t lastWrite;
      int attributes;
      std::uint64_t size = 0;
      if (const auto code = listing_.Status(lastWrite, attributes, &size); platform::Failed(code)) {
        if (code == platform::ErrorCode::kFileNotFound) {
          Warn("File left out, it vanished while listed: " + Printable(line_));
        } else {
          Warn("File left out, its status cannot be read: " + Printable(line_) + " (" +
               InOutError::MessageFor(code) + ")");
        }
        continue;
      }
      if (!PassesAttributeFilter(attributes, kListSelection)) continue;
      if (excluding || index != nullptr) {
        relative_.resize(relativePrefix);
        relative_.append(name);
        if (excluding && map_.Exclusions().ExcludesFile(relative_)) continue;
      }
      bool listed = age_.Passes(lastWrite);
      if (entries != nullptr) {
        const RecordEntry now{PathHash(folderHash, name), Fingerprint(size, lastWrite), kNoHolder};
        const RecordEntry* then = arrivals_.seen != nullptr ? arrivals_.seen->Find(now.hash) : nullptr;
        if (!listed) listed = MustList(then, now);
        const std::int32_t holder = listed ? arrivals_.night : then != nullptr ? then->holder : kNoHolder;
        entries->push_back({now.hash, now.fingerprint, holder});
        if (index != nullptr) {
          indexLine_.clear();
          AppendIndexLine(indexLine_, HolderName(holder), size, lastWrite, relative_);
          WriteText(*index, indexLine_);
        }
      }
      if (!listed) continue;
      WriteLine(out, line_);
      ++selected;
      bytes_ += size;
    }
    // What was listed before the error is kept; the rest is named missing.
    if (const auto code = listing_.ReadError(); platform::Failed(code)) {
      Warn("Folder not read to its end, its files may be left out: " + Printable(folder_) + " (" +
           InOutError::MessageFor(code) + ")");
    }
    listing_.Close();
    return selected;
  }

  // The total size of the files this lister selected so far.
  std::uint64_t Bytes() const { return bytes_; }

 private:
  // Whether a file the age test leaves out goes into tonight's archive all
  // the same, by what the record says of it.
  bool MustList(const RecordEntry* then, const RecordEntry& now) const {
    if (arrivals_.seen == nullptr) return arrivals_.wholeTree;
    if (then == nullptr) return true;  // new to the tree since the last proven copy
    if (then->holder == kUnknownHolder) return true;  // an older record: held where, it did not say
    if (then->fingerprint != now.fingerprint) return true;  // changed, whatever its date says
    if (then->holder == kNoHolder) return arrivals_.wholeTree;
    return arrivals_.carry != nullptr && arrivals_.carry->Leaves(then->holder);  // its only copy leaves
  }

  const std::string& HolderName(std::int32_t holder) {
    for (const auto& [h, text] : holderNames_) {
      if (h == holder) return text;
    }
    holderNames_.emplace_back(holder, HolderText(holder));
    return holderNames_.back().second;
  }

  static void WriteText(TextFile& out, const std::string& text) { out.Write(text); }
  static void WriteText(std::string& out, const std::string& text) { out.append(text); }
  static void WriteLine(TextFile& out, const std::string& line) { out.WriteLine(line); }
  static void WriteLine(std::string& out, const std::string& line) {
    out.append(line);
    out.append(platform::kLineEnd);
  }
  void Warn(std::string text) {
    if (warnings_ != nullptr) {
      warnings_->push_back(std::move(text));
    } else {
      platform::ShowWarning(text);
    }
  }

  const AgeTest& age_;
  const FolderStructureMap& map_;
  const ArrivalsTracking& arrivals_;
  FolderListing listing_;
  std::string folder_;
  std::string line_;
  std::string relative_;
  std::string indexLine_;
  std::vector<std::pair<std::int32_t, std::string>> holderNames_;
  std::vector<std::string>* warnings_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// Two listers take chunks of folders in map order; each chunk is written
// when all before it are, so the file is the same as with one. Chunks in
// memory are bounded in number, and one that grows past its limit waits
// for its turn and goes to the file as it grows, so memory stays bounded by
// the options, not by the number of files.
class ParallelListing {
 public:
  ParallelListing(const FolderStructureMap& map, TextFile& list, const AgeTest& age,
                  const ArrivalsTracking& arrivals, const ListingOptions& options)
      : map_(map), list_(list), age_(age), arrivals_(arrivals), options_(options),
        chunkCount_((map.Count() + options.chunkFolders - 1) / options.chunkFolders),
        slots_(static_cast<std::size_t>(options.slots)) {}

  ListedFiles Run() {
    mainThread_ = std::this_thread::get_id();
    std::vector<std::thread> helpers;
    for (int i = 1; i < options_.workers; ++i) {
      try {
        helpers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads only cost time
      }
    }
    Work();
    for (auto& t : helpers) t.join();
    if (error_) std::rethrow_exception(error_);
    return {selected_, bytes_};
  }

 private:
  void Work() {
    FolderLister lister(age_, map_, arrivals_);
    ListChunks(lister);
    bytes_ += lister.Bytes();
  }

  // Never raises: a failure is kept for Run and stops the partner.
  void ListChunks(FolderLister& lister) {
    try {
      for (;;) {
        int c;
        {
          std::unique_lock lock(mutex_);
          if (failed_ || nextChunk_ >= chunkCount_) return;
          c = nextChunk_++;
          Await(lock, [&] { return failed_ || c < written_ + options_.slots; });
          if (failed_) return;
        }
        Chunk& chunk = slots_[static_cast<std::size_t>(c % options_.slots)];
        chunk.lines.clear();
        chunk.warnings.clear();
        chunk.entries.clear();
        chunk.index.clear();
        chunk.selected = 0;
        const int first = c * options_.chunkFolders;
        const int last = std::min(first + options_.chunkFolders, map_.Count());
        for (int i = first; i < last; ++i) {
          CheckStop();
          chunk.selected += lister.List(map_.PathView(i), chunk.lines, &chunk.warnings,
                                        arrivals_.tonight != nullptr ? &chunk.entries : nullptr,
                                        arrivals_.index ? &chunk.index : nullptr);
          if (chunk.lines.size() + chunk.index.size() > options_.chunkBytes) StreamWhenDue(c, chunk);
        }
        std::lock_guard lock(mutex_);
        chunk.done = true;
        while (!failed_ && slots_[static_cast<std::size_t>(written_ % options_.slots)].done) {
          Chunk& next = slots_[static_cast<std::size_t>(written_ % options_.slots)];
          Emit(next);
          selected_ += next.selected;
          next.done = false;
          ++written_;
        }
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failed_) error_ = std::current_exception();
      failed_ = true;
      changed_.notify_all();
    }
  }

  // Only the owner of the chunk whose turn it is writes, so this needs no
  // lock once the turn has come.
  void StreamWhenDue(int c, Chunk& chunk) {
    {
      std::unique_lock lock(mutex_);
      Await(lock, [&] { return failed_ || written_ == c; });
      if (failed_) throw Stopped();
    }
    Emit(chunk);
    chunk.lines.clear();
    chunk.warnings.clear();
    chunk.entries.clear();
    chunk.index.clear();
  }

  void Emit(Chunk& chunk) {
    for (const auto& w : chunk.warnings) platform::ShowWarning(w);
    list_.Write(chunk.lines);
    if (arrivals_.tonight != nullptr) {
      arrivals_.tonight->insert(arrivals_.tonight->end(), chunk.entries.begin(), chunk.entries.end());
    }
    if (arrivals_.index) arrivals_.index(chunk.index);
  }

  // Ends a lister whose partner failed; the partner's error is the one raised.
  struct Stopped {};

  // A terminate request arrives on the main thread, which asks for it
  // between folders and while it waits; the helper follows through failed_.
  void CheckStop() {
    if (std::this_thread::get_id() == mainThread_) {
      StopIfTerminating();
    } else if (failed_) {
      throw Stopped();
    }
  }

  template <class Done>
  void Await(std::unique_lock<std::mutex>& lock, Done done) {
    if (std::this_thread::get_id() != mainThread_) {
      changed_.wait(lock, done);
      return;
    }
    while (!changed_.wait_for(lock, std::chrono::milliseconds(100), done)) StopIfTerminating();
  }

  const FolderStructureMap& map_;
  TextFile& list_;
  const AgeTest& age_;
  const ArrivalsTracking& arrivals_;
  const ListingOptions options_;
  const int chunkCount_;
  std::vector<Chunk> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int nextChunk_ = 0;
  int written_ = 0;
  int selected_ = 0;
  std::atomic<std::uint64_t> bytes_ = 0;
  std::atomic<bool> failed_ = false;
  std::exception_ptr error_;
  std::thread::id mainThread_;
};

}  // namespace

ListingOptions DefaultListingOptions() {
  ListingOptions options;
  const unsigned cores = std::thread::hardware_concurrency();
  options.workers = cores >= 2 ? 2 : 1;
  return options;
}

ListedFiles BuildFileList(const FolderStructureMap& map, const std::string& listPath,
                          std::int64_t cutoffDay) {
  return BuildFileList(map, listPath, cutoffDay, DefaultListingOptions());
}

ListedFiles BuildFileList(const FolderStructureMap& map, const std::string& listPath,
                          std::int64_t cutoffDay, const ListingOptions& options) {
  return BuildFileList(map, listPath, cutoffDay, ArrivalsTracking{}, options);
}

ListedFiles BuildFileList(const FolderStructureMap& map, const std::string& listPath,
                          std::int64_t cutoffDay, const ArrivalsTracking& arrivals,
                          const ListingOptions& options) {
  platform::RemoveFile(listPath);
  TextFile list(kListFileBufferSize);
  // The names of private files are private too.
  list.RewriteOwnerOnly(listPath);


  const AgeTest age(cutoffDay);
  ListedFiles listed;
  const int n = map.Count();
  if (options.workers > 1 && options.chunkFolders > 0 && options.slots > 0 &&
      n >= 2 * options.chunkFolders) {
    listed = ParallelListing(map, list, age, arrivals, options).Run();
  } else {
    FolderLister lister(age, map, arrivals);
    std::string index;
    for (int i = 0; i < n; ++i) {
      StopIfTerminating();
      listed.count += lister.List(map.PathView(i), list, nullptr, arrivals.tonight, arrivals.index ? &index : nullptr);
      if (arrivals.index && index.size() > options.chunkBytes) arrivals.index(index);
    }
    if (arrivals.index && !index.empty()) arrivals.index(index);
    listed.bytes = lister.Bytes();
  }
  list.Close();
  return listed;
}

}  // namespace kvd
