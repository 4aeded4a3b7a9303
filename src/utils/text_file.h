// The one text-file layer of the program (run log, list file, FTP script):
// buffered lines with the platform's line end; every open, write and close
// either succeeds or raises InOutError with the portable error code. A
// write refused part way drops the rest of the buffer; the next text then
// starts on a line of its own, so no line is ever glued to a torn one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace kvd {

class TextFile {
 public:
  // The run log keeps the classic 128-byte buffer; bulk writers pass more.
  static constexpr std::size_t kDefaultBufferSize = 128;

  explicit TextFile(std::size_t bufferSize = kDefaultBufferSize);
  ~TextFile();  // closes without raising; call Close() to see errors
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Keep the content, write at the end; a file that ends in the middle of a
  // line (a writer killed part way) gets its line ended first.
  void Append(const std::string& path);
  void Rewrite(const std::string& path);  // empty it, or make it
  void RewriteOwnerOnly(const std::string& path);  // for files holding secrets
  // A new file holding secrets: anything at the path, a link included, is
  // refused (InOutError, code 80) rather than replaced or written through.
  void CreateNewOwnerOnly(const std::string& path);

  void Write(std::string_view text);
  void WriteLine(std::string_view text);
  void WriteEmptyLine();
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  void Open(const std::string& path, platform::OpenMode mode);
  void Flush();

  platform::OutputFile file_;
  std::string path_;  // for the error texts
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  // The last byte that reached the file ('\n' for an empty one), and
  // whether a failed write may have left a line open there.
  char lastWritten_ = '\n';
  bool afterFailure_ = false;
};

// Writes a new file of these lines that holds a secret, readable by its
// owner only. Whatever was at the path goes first (a leftover may be
// another's file with a wider mode, or a link planted to have the secret
// written elsewhere), and whatever appears there after that is refused,
// never followed. Raises InOutError, and leaves no part of the file, when
// it cannot be written.
void WriteSecretFile(const std::string& path, const std::vector<std::string>& lines);

}  // namespace kvd
