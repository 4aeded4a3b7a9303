// The run log: one block of lines per run appended to log/kvd.log, through
// the 128-byte buffer of the text-file layer. A second run that finds the
// log held by another fails with I/O error 32, naming the log, instead of
// interleaving.
#pragma once

#include <string>

#include "utils/text_file.h"

namespace kvd {

class RunLog {
 public:
  // Appends to an existing log, else creates it.
  void Open(const std::string& path);
  void WriteLine(const std::string& text) { file_.WriteLine(text); }
  void WriteEmptyLine() { file_.WriteEmptyLine(); }
  void Close() { file_.Close(); }
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  TextFile file_{TextFile::kDefaultBufferSize};
};

}  // namespace kvd
