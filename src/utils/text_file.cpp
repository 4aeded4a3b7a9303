/*
 * Collects text in a fixed buffer and hands it to the output file when the buffer is full or at
 * Close. The ways of opening share Open, which resets the state for the new file; Write then fills
 * the buffer and Flush empties it, noting the last byte that got out. After a refused write, or on
 * appending to an unfinished line, the next text that is not empty gets a line end put before it.
 * WriteSecretFile runs the whole cycle for one file.
 */
#include "utils/text_file.h"

#include <algorithm>
#include <cstring>

#include "platform/file_read.h"
#include "utils/errors.h"

namespace kvd {

// At least one byte: with none, Write would take nothing in each round and loop forever.
TextFile::TextFile(std::size_t bufferSize) : buffer_(bufferSize == 0 ? 1 : bufferSize) {}

TextFile::~TextFile() {
  if (IsOpen()) {
    // Best effort on an error path; the caller that wants errors closes.
    if (used_ > 0) file_.Write(buffer_.data(), used_);
    file_.Close();
  }
}

void TextFile::Open(const std::string& path, platform::OpenMode mode) {
  used_ = 0;
  path_ = path;
  lastWritten_ = '\n';
  afterFailure_ = false;
  if (const auto code = file_.Open(path, mode); platform::Failed(code)) {
    throw InOutError::AboutFile(code, path);
  }
}

void TextFile::Append(const std::string& path) {
  Open(path, platform::OpenMode::kAppend);
  // Read after the open, which holds the file against other writers.
  if (const auto last = platform::LastByte(path); last && *last != '\n') {
    lastWritten_ = *last;
    afterFailure_ = true;
  }
}
void TextFile::Rewrite(const std::string& path) { Open(path, platform::OpenMode::kCreate); }
void TextFile::RewriteOwnerOnly(const std::string& path) {
  Open(path, platform::OpenMode::kCreateOwnerOnly);
}
void TextFile::CreateNewOwnerOnly(const std::string& path) {
  Open(path, platform::OpenMode::kCreateNewOwnerOnly);
}

void TextFile::Flush() {
  if (used_ == 0) return;
  std::size_t n = used_;
  // Emptied before the write, so that text the file refused is dropped and the destructor does not
  // send it again.
  used_ = 0;
  std::size_t written = 0;
  const auto code = file_.Write(buffer_.data(), n, &written);
  if (written > 0) lastWritten_ = buffer_[written - 1];
  if (platform::Failed(code)) {
    afterFailure_ = true;
    throw InOutError::AboutFile(code, path_);
  }
}

void TextFile::Write(std::string_view text) {
  if (!IsOpen()) throw InOutError(platform::ErrorCode::kFileNotOpen);
  if (afterFailure_ && !text.empty()) {
    // What follows a torn line starts a line of its own.
    afterFailure_ = false;
    if (lastWritten_ != '\n') {
      lastWritten_ = '\n';
      Write(platform::kLineEnd);
    }
  }
  while (!text.empty()) {
    if (used_ == buffer_.size()) Flush();
    std::size_t n = std::min(text.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
  if (used_ == buffer_.size()) Flush();
}

void TextFile::WriteLine(std::string_view text) {
  Write(text);
  Write(platform::kLineEnd);
}

void TextFile::WriteEmptyLine() { Write(platform::kLineEnd); }

void TextFile::Close() {
  if (!IsOpen()) throw InOutError(platform::ErrorCode::kFileNotOpen);
  try {
    Flush();
  } catch (...) {
    file_.Close();
    throw;
  }
  if (const auto code = file_.Close(); platform::Failed(code)) throw InOutError::AboutFile(code, path_);
}

void WriteSecretFile(const std::string& path, const std::vector<std::string>& lines) {
  platform::RemoveFile(path);
  try {
    // Lives inside the try, so it is closed before the handler removes the file.
    TextFile file(4096);
    file.CreateNewOwnerOnly(path);
    for (const std::string& line : lines) file.WriteLine(line);
    file.Close();
  } catch (const InOutError&) {
    // A part of a file holding a secret is of no use to anyone.
    platform::RemoveFile(path);
    throw;
  }
}

}  // namespace kvd
