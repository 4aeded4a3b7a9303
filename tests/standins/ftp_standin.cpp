// ftp.exe for the Windows tests: "-n -s:SCRIPT" as the upload step starts
// it. Records how it was started and a copy of the script (which kvd
// deletes afterwards), then carries the script out against the server the
// way the Windows client does: open, user (a missing password, and an
// account the server asks for with 332, is the next script line), cd,
// binary, put LOCAL [REMOTE] over a passive data connection with its byte
// count after it, get REMOTE [LOCAL], ls [REMOTE] (NLST), rename FROM TO (RNTO only after RNFR's 350), quote (the
// rest of the line as it stands), bye; empty lines do nothing. The server's replies go to standard output.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "record.h"

namespace {

SOCKET Connect(const std::string& host, int port) {
  hostent* found = gethostbyname(host.c_str());
  if (found == nullptr) return INVALID_SOCKET;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  std::memcpy(&addr.sin_addr, found->h_addr_list[0], sizeof addr.sin_addr);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return s;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

class Control {
 public:
  explicit Control(SOCKET s) : s_(s) {}
  // The reply's code; its lines go to standard output.
  int Reply() {
    std::string first = Line();
    last_ = first;
    std::printf("%s\n", first.c_str());
    if (first.size() >= 4 && first[3] == '-') {
      for (;;) {
        std::string more = Line();
        std::printf("%s\n", more.c_str());
        if (more.empty() && closed_) break;
        if (more.size() >= 4 && more.compare(0, 3, first, 0, 3) == 0 && more[3] == ' ') break;
      }
    }
    std::fflush(stdout);
    return first.size() >= 3 ? std::atoi(first.substr(0, 3).c_str()) : 0;
  }
  const std::string& Last() const { return last_; }
  void Send(const std::string& command) {
    const std::string line = command + "\r\n";
    send(s_, line.data(), static_cast<int>(line.size()), 0);
  }

 private:
  std::string Line() {
    for (;;) {
      const std::size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char buf[4096];
      const int n = recv(s_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        std::string rest = buffer_;
        buffer_.clear();
        return rest;
      }
      buffer_.append(buf, n);
    }
  }
  SOCKET s_;
  std::string last_;
  std::string buffer_;
  bool closed_ = false;
};

// A passive data connection: PASV, then a connect to the address in its
// reply "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2).".
SOCKET OpenPassive(Control& session) {
  session.Send("PASV");
  if (session.Reply() != 227) return INVALID_SOCKET;
  const std::string& pasv = session.Last();
  const std::size_t open = pasv.find('(');
  int h[6] = {};
  if (open == std::string::npos ||
      std::sscanf(pasv.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6) {
    return INVALID_SOCKET;
  }
  return Connect(std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." +
                     std::to_string(h[3]),
                 h[4] * 256 + h[5]);
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scriptName;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("-s:", 0) == 0) scriptName = a.substr(3);
  }
  std::ifstream in(scriptName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string script = text.str();
  kvd::standin::Record("ftp", "script=" + script + "\n");
  if (!in) return 1;

  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  std::vector<std::string> lines;
  std::istringstream split(script);
  for (std::string line; std::getline(split, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  SOCKET control = INVALID_SOCKET;
  Control* session = nullptr;
  int status = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> w = Words(lines[i]);
    if (w.empty()) continue;
    if (w[0] == "open" && w.size() >= 2) {
      control = Connect(w[1], w.size() >= 3 ? std::atoi(w[2].c_str()) : 21);
      if (control == INVALID_SOCKET) {
        std::printf("> ftp: connect :Connection refused\n");
        return 1;
      }
      session = new Control(control);
      session->Reply();
    } else if (session == nullptr) {
      std::printf("Not connected.\n");
    } else if (w[0] == "user" && w.size() >= 2) {
      session->Send("USER " + w[1]);
      if (session->Reply() == 331) {
        std::string password = w.size() >= 3 ? w[2] : (i + 1 < lines.size() ? lines[++i] : "");
        session->Send("PASS " + password);
        int reply = session->Reply();
        if (reply == 332) {
          std::printf("Account: ");
          session->Send("ACCT " + (i + 1 < lines.size() ? lines[++i] : std::string()));
          reply = session->Reply();
        }
        if (reply != 230) status = 1;
      }
    } else if (w[0] == "quote" || w[0] == "literal") {
      const std::size_t verb = lines[i].find(w[0]) + w[0].size();
      const std::size_t rest = lines[i].find_first_not_of(' ', verb);
      session->Send(rest == std::string::npos ? std::string() : lines[i].substr(rest));
      session->Reply();
    } else if (w[0] == "cd" && w.size() >= 2) {
      session->Send("CWD " + w[1]);
      session->Reply();
    } else if (w[0] == "rename" && w.size() >= 3) {
      session->Send("RNFR " + w[1]);
      if (session->Reply() == 350) {
        session->Send("RNTO " + w[2]);
        session->Reply();
      }
    } else if (w[0] == "binary") {
      session->Send("TYPE I");
      session->Reply();
    } else if (w[0] == "put" && w.size() >= 2) {
      std::ifstream file(w[1], std::ios::binary);
      if (!file) {
        std::printf("%s: File not found\n", w[1].c_str());
        status = 1;
        continue;
      }
      std::ostringstream bytes;
      bytes << file.rdbuf();
      session->Send("PASV");
      if (session->Reply() != 227) {
        status = 1;
        continue;
      }
      // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)."
      const std::string& pasv = session->Last();
      const std::size_t open = pasv.find('(');
      int h[6] = {};
      if (open == std::string::npos ||
          std::sscanf(pasv.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6) {
        status = 1;
        continue;
      }
      const std::string host = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." +
                               std::to_string(h[2]) + "." + std::to_string(h[3]);
      SOCKET dataSocket = Connect(host, h[4] * 256 + h[5]);
      if (dataSocket == INVALID_SOCKET) {
        status = 1;
        continue;
      }
      // Without a remote name ftp.exe stores under the local name as given.
      session->Send("STOR " + (w.size() >= 3 ? w[2] : w[1]));
      const int accepted = session->Reply();
      if (accepted == 150 || accepted == 125) {
        const std::string payload = bytes.str();
        std::size_t sent = 0;
        while (sent < payload.size()) {
          const int n = send(dataSocket, payload.data() + sent, static_cast<int>(payload.size() - sent), 0);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        shutdown(dataSocket, SD_SEND);
        closesocket(dataSocket);
        if (session->Reply() != 226) status = 1;
        std::printf("ftp: %s bytes sent in 0.01Seconds 1000.00Kbytes/sec.\n", std::to_string(sent).c_str());
        std::fflush(stdout);
      } else {
        closesocket(dataSocket);
        status = 1;
      }
    } else if (w[0] == "get" && w.size() >= 2) {
      // get REMOTE [LOCAL] over a passive data connection, with its byte
      // count after it; the local file is made only once the server sends.
      SOCKET dataSocket = OpenPassive(*session);
      if (dataSocket == INVALID_SOCKET) {
        status = 1;
        continue;
      }
      session->Send("RETR " + w[1]);
      const int accepted = session->Reply();
      if (accepted != 150 && accepted != 125) {
        closesocket(dataSocket);
        status = 1;
        continue;
      }
      std::ofstream file(w.size() >= 3 ? w[2] : w[1], std::ios::binary | std::ios::trunc);
      std::size_t received = 0;
      char buf[65536];
      for (int n; (n = recv(dataSocket, buf, sizeof buf, 0)) > 0;) {
        file.write(buf, n);
        received += static_cast<std::size_t>(n);
      }
      closesocket(dataSocket);
      file.close();
      if (session->Reply() != 226) status = 1;
      std::printf("ftp: %s bytes received in 0.01Seconds 1000.00Kbytes/sec.\n", std::to_string(received).c_str());
      std::fflush(stdout);
    } else if (w[0] == "ls") {
      // ls [REMOTE]: NLST over a passive data connection, each name printed
      // between the server's 150 and 226 as ftp.exe does.
      SOCKET dataSocket = OpenPassive(*session);
      if (dataSocket == INVALID_SOCKET) {
        status = 1;
        continue;
      }
      session->Send(w.size() >= 2 ? "NLST " + w[1] : std::string("NLST"));
      const int accepted = session->Reply();
      if (accepted != 150 && accepted != 125) {
        closesocket(dataSocket);
        status = 1;
        continue;
      }
      std::string listing;
      char buf[65536];
      for (int n; (n = recv(dataSocket, buf, sizeof buf, 0)) > 0;) listing.append(buf, static_cast<std::size_t>(n));
      closesocket(dataSocket);
      std::istringstream names(listing);
      for (std::string name; std::getline(names, name);) {
        if (!name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) std::printf("%s\n", name.c_str());
      }
      std::fflush(stdout);
      if (session->Reply() != 226) status = 1;
    } else if (w[0] == "bye" || w[0] == "quit") {
      session->Send("QUIT");
      session->Reply();
      break;
    }
  }
  if (control != INVALID_SOCKET) closesocket(control);
  delete session;
  return status;
}
