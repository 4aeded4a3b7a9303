// For a class that owns something a copy would release twice (a handle, a
// socket layer, a folder, a port): deriving from this deletes its copies.
#pragma once

namespace kvd::platform {

class NonCopyable {
 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;

 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;
};

}  // namespace kvd::platform
