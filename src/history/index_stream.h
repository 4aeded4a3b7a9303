// Tonight's index compressed while the tree is listed: the listing hands
// over its text in order, a thread of its own compresses it into the file,
// so the listing waits for neither the compression nor a second pass over
// the text. The file is made with the first text (after the list file).
//
//   IndexStream index(path, IndexHead(...));
//   BuildFileList(..., [&](std::string& text) { index.Take(text); });
//   index.EndListing();            // all of it compressed
//   index.Write(IndexTail(...));   // the rest, on this thread
//   index.Close();
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "digest/gzip_writer.h"

namespace kvd {

class IndexStream {
 public:
  IndexStream(std::string path, std::string head);
  // Stops the thread; a file not closed stays as it is, without its end.
  ~IndexStream();
  IndexStream(const IndexStream&) = delete;
  IndexStream& operator=(const IndexStream&) = delete;

  // Text of the index, in order; text is left empty. Waits while much is
  // queued, so memory stays bounded. Raises InOutError when the file could
  // not be made or written.
  void Take(std::string& text);
  // Waits until everything taken is compressed; raises as Take does.
  void EndListing();
  // After EndListing: more text, then the end of the stream.
  void Write(std::string_view text);
  void Close();
  const std::string& Path() const { return path_; }

 private:
  void Compress();
  void RaiseIfFailed();

  std::string path_;
  std::string head_;
  std::unique_ptr<GzipFile> file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  bool ending_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace kvd
