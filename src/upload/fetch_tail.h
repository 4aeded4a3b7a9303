// Following a file that a client is still writing from start to end (the
// fetched archive): what it has written so far is handed on while it
// writes, so that a digest or a reader through keeps pace with the
// transfer, and once it has ended only the last piece is left.
#pragma once

#include <cstdint>

#include "platform/file_read.h"
#include "upload/remote_store.h"

namespace kvd {

class FetchTail {
 public:
  explicit FetchTail(const FetchSink& sink) : sink_(sink) {}

  // Hands on what was written since the last call. A file not there yet
  // (or, on Windows, held by a writer that shares it with no reader) is
  // looked for again. Raises what the sink raises and RunTerminated.
  void CatchUp();
  // Once the client has ended: hands on the rest and returns the bytes
  // handed on in all, 0 when no file was made, and -1 when what was handed
  // on is not the file as it now stands (a read failed, or it was
  // replaced).
  std::int64_t Finish();

 private:
  const FetchSink& sink_;
  platform::InputFile file_;
  std::int64_t handed_ = 0;
  bool broken_ = false;
};

}  // namespace kvd
