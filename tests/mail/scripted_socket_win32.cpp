#include "scripted_socket.h"

namespace kvd::test {

int OpenSocket(int listener, bool nonBlocking) {
  // Winsock must be started before the first socket call of the test.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  SOCKET s = listener >= 0 ? accept(static_cast<SOCKET>(listener), nullptr, nullptr)
                           : socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  if (nonBlocking) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
  }
  return static_cast<int>(s);
}

void CloseSocket(int fd) { closesocket(static_cast<SOCKET>(fd)); }

}  // namespace kvd::test
