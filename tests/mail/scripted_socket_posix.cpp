/*
 * Opens sockets by accepting from a listener or, when the listener is negative, creating a TCP
 * one, and closes them.
 */
#include "scripted_socket.h"

#include <fcntl.h>
#include <unistd.h>

namespace kvd::test {

int OpenSocket(int listener, bool nonBlocking) {
  const int flags = SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
  return listener >= 0 ? accept4(listener, nullptr, nullptr, flags) : socket(AF_INET, SOCK_STREAM | flags, 0);
}

void CloseSocket(int fd) { close(fd); }

}  // namespace kvd::test
