// The socket calls of the tests' scripted servers, the same on every system
// but for two: making a socket (Winsock started first; not inherited by the
// programs a test starts) and closing one. The rest is the BSD calls that
// POSIX and Winsock share; the test links ws2_32 directly (kvd itself loads
// it at run time).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#define poll WSAPoll
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // Winsock raises no signal for a closed peer
#endif

namespace kvd::test {

// A TCP socket, or with listener >= 0 the next connection it has; -1 when
// there is none.
int OpenSocket(int listener = -1, bool nonBlocking = false);
void CloseSocket(int fd);

}  // namespace kvd::test
