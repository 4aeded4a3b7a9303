/*
 * Shares one socket layer among counted users. One mutex guards the globals and is held through
 * Startup and Cleanup, so a second user waits and then gets the same layer and start-up error.
 */
#include "platform/socket.h"

#include <mutex>

namespace kvd::platform {
namespace {

std::mutex& CountLock() {
  static std::mutex lock;
  return lock;
}
int liveUsers = 0;
SocketLayer* replacement = nullptr;
SocketLayer* active = nullptr;
ErrorCode activeStartupError = ErrorCode::kNone;

}  // namespace

SocketLayerUser::SocketLayerUser() {
  std::lock_guard<std::mutex> guard(CountLock());
  if (liveUsers == 0) {
    active = replacement ? replacement : &SystemSocketLayer();
    activeStartupError = active->Startup();
  }
  ++liveUsers;
  layer_ = active;
  startupError_ = activeStartupError;
}

SocketLayerUser::~SocketLayerUser() {
  std::lock_guard<std::mutex> guard(CountLock());
  if (--liveUsers == 0) {
    // Cleanup runs only after a Startup that succeeded; a failed one is tried again once the count
    // has returned to zero.
    if (!Failed(activeStartupError)) active->Cleanup();
    active = nullptr;
    activeStartupError = ErrorCode::kNone;
  }
}

void SetSocketLayerForTesting(SocketLayer* layer) {
  std::lock_guard<std::mutex> guard(CountLock());
  replacement = layer;
}

int SocketLayerUsers() {
  std::lock_guard<std::mutex> guard(CountLock());
  return liveUsers;
}

}  // namespace kvd::platform
