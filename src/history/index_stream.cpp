/*
 * Passes index text through a bounded queue to one thread that compresses it into the file. Take
 * fills the queue and Compress empties it; mutex_ guards the queue, its byte count, the end flag
 * and the error, and changed_ wakes both sides. file_ has no lock: once the thread runs it belongs
 * to Compress, so Write and Close must wait until EndListing has joined it.
 */
#include "history/index_stream.h"

#include <utility>

namespace kvd {
namespace {

// What may wait for the compressor: a few of the listing's chunks.
constexpr std::size_t kMostQueuedBytes = 16 << 20;

}  // namespace

IndexStream::IndexStream(std::string path, std::string head) : path_(std::move(path)), head_(std::move(head)) {}

IndexStream::~IndexStream() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    // Text still waiting is dropped, so the thread stops after the write it is in.
    queue_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void IndexStream::Take(std::string& text) {
  if (!thread_.joinable()) {
    // The first text makes the file, so a folder that cannot take files is
    // reported for the list, which comes first.
    file_ = std::make_unique<GzipFile>(path_);
    file_->Write(head_);
    thread_ = std::thread([this] { Compress(); });
  }
  std::unique_lock lock(mutex_);
  // The limit is tested before adding, so one text may carry the queue past it. An error also ends
  // the wait, as nothing would drain the queue any more.
  changed_.wait(lock, [&] { return error_ || queuedBytes_ < kMostQueuedBytes; });
  if (error_) std::rethrow_exception(error_);
  queuedBytes_ += text.size();
  queue_.push_back(std::move(text));
  text.clear();
  changed_.notify_all();
}

void IndexStream::EndListing() {
  if (!thread_.joinable()) {
    // With nothing listed, an empty text still makes the file and writes its head.
    std::string none;
    Take(none);
  }
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
  RaiseIfFailed();
}

void IndexStream::Write(std::string_view text) { file_->Write(text); }

void IndexStream::Close() { file_->Close(); }

void IndexStream::RaiseIfFailed() {
  std::lock_guard lock(mutex_);
  if (error_) std::rethrow_exception(error_);
}

void IndexStream::Compress() {
  for (;;) {
    std::string text;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      // ending_ alone does not stop the thread: what is queued is compressed first.
      if (queue_.empty()) return;
      text = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      file_->Write(text);
    } catch (...) {
      std::lock_guard lock(mutex_);
      error_ = std::current_exception();
      queue_.clear();
      changed_.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // Subtracted only after the write, so text being compressed still counts towards the limit.
      queuedBytes_ -= text.size();
    }
    changed_.notify_all();
  }
}

}  // namespace kvd
