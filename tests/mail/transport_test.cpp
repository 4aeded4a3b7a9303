// The line transport against a loopback peer: line ends, closes, time-outs,
// host rules and the socket error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "mail/transport.h"
#include "scripted_smtp_server.h"

namespace kvd {
namespace {

using test::ScriptedSmtpServer;

// Hands the caller an open handler to own. The 2000 ms limit turns a missing line into a failed
// test instead of a hang.
std::unique_ptr<StackIoHandler> OpenTo(int port) {
  auto io = std::make_unique<StackIoHandler>();
  io->Host = "127.0.0.1";
  io->Port = port;
  io->ReadTimeout = 2000;
  io->Open();
  return io;
}

// Turns the outcome of f into text, so that a wrong exception type or none at all shows up as a
// readable mismatch in EXPECT_EQ. The handler for E has to stand before the one for
// std::exception, because the first that matches is taken.
template <typename E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "no exception";
}

TEST(Transport, ReadsLinesByTheirLineFeed) {
  // The line feed alone ends a line: b has no carriage return and is still read. The final true
  // makes the server close after these bytes, which leaves d without a line end.
  ScriptedSmtpServer server({{0, "a\r\nb\nc\r\r\n\r\nd", true}});
  auto io = OpenTo(server.Port());
  EXPECT_EQ(io->ReadLine(), "a");
  EXPECT_EQ(io->ReadLine(), "b");
  EXPECT_EQ(io->ReadLine(), "c\r");  // only one CR is taken off
  EXPECT_EQ(io->ReadLine(), "");
  // An incomplete line before the close is not a line.
  EXPECT_EQ(MessageOf<ConnClosedGracefully>([&] { io->ReadLine(); }),
            "Connection Closed Gracefully.");
  // Unread input counts as connected even though the peer has closed, so a caller can't take
  // IsConnected as proof that another whole line will come.
  EXPECT_TRUE(io->IsConnected());  // "d" still waits in the input
}

TEST(Transport, ReadFirstLineSkipsBlankLinesAndTrims) {
  // The second line holds only a blank and a tab and is skipped like an empty one. The line after
  // the greeting must still be there for the next read.
  ScriptedSmtpServer server({{0, "\r\n \t\r\n  220 ready \r\nnext\r\n"}});
  auto io = OpenTo(server.Port());
  EXPECT_EQ(io->ReadFirstLine(), "220 ready");
  EXPECT_EQ(io->ReadLine(), "next");
}

TEST(Transport, MaxLineLengthCountsTheCarriageReturn) {
  // With its carriage return the first line has 16384 bytes before the line feed and passes. The
  // second has 16383 + 2 + 1 = 16386 and is refused.
  const std::string fits(16383, 'x');
  ScriptedSmtpServer server({{0, fits + "\r\n" + fits + "yy\r\n"}});
  auto io = OpenTo(server.Port());
  EXPECT_EQ(io->ReadLine(), fits);
  EXPECT_EQ(MessageOf<LineTooLong>([&] { io->ReadLine(); }),
            "Max line length exceeded.");
}

TEST(Transport, NoticesThePeersCloseOnceItsBytesAreRead) {
  ScriptedSmtpServer server({{0, "221 bye\r\n", true}});
  auto io = OpenTo(server.Port());
  EXPECT_EQ(io->ReadLine(), "221 bye");
  bool connected = true;
  // The close may arrive a little after the last bytes, so it is polled for up to 200 times 10 ms,
  // about 2 seconds, instead of being expected at once.
  for (int i = 0; i < 200 && connected; ++i) {
    connected = io->IsConnected();
    if (connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(connected);
  // Writing after the peer's close raises the same exception as reading, so callers need only one
  // handler for a lost connection.
  EXPECT_EQ(MessageOf<ConnClosedGracefully>([&] { io->WriteLine("QUIT"); }),
            "Connection Closed Gracefully.");
}

TEST(Transport, ASilentPeerEndsTheWaitWithReadTimeout) {
  ScriptedSmtpServer server({});
  auto io = OpenTo(server.Port());
  // Lowered after Open, so the limit must be taken from the field at the time of the read, not
  // fixed when the connection is made.
  io->ReadTimeout = 100;
  EXPECT_EQ(MessageOf<ReadTimeoutError>([&] { io->ReadLine(); }), "Read Timeout");
}

TEST(Transport, AConnectWithoutAnswerEndsAtItsBound) {
  test::UnansweredListener listener;
  StackIoHandler io;
  io.Host = "127.0.0.1";
  io.Port = listener.Port();
  // The listener's queue is full, so the attempt gets neither acceptance nor refusal, and only
  // this limit of 300 ms ends it. It is reported as 10060, just as a time-out from the system
  // would be, and leaves no socket behind.
  io.ConnectTimeout = 300;
  try {
    io.Open();
    FAIL() << "connected to a full queue";
  } catch (const SocketError& e) {
    EXPECT_STREQ(e.what(), "Socket Error # 10060\r\nConnection timed out.");
  }
  EXPECT_FALSE(io.HasSocket());
}

TEST(Transport, EmptyHostOpensWithoutSocket) {
  StackIoHandler io;
  io.Host = "";
  // An empty host is not an error here: Open returns without a socket, and the first read then
  // fails as if the peer had closed.
  io.Open();
  EXPECT_FALSE(io.HasSocket());
  EXPECT_FALSE(io.IsConnected());
  EXPECT_EQ(MessageOf<ConnClosedGracefully>([&] { io.ReadLine(); }),
            "Connection Closed Gracefully.");
}

TEST(Transport, SocketErrorsCarryTheWinsockNumbersAndTexts) {
  // Kept for the whole test so that its port stays refused while the loop connects to it.
  const test::ClosedPort closed;
  struct Case {
    const char* what;
    std::string host;
    int port;
    platform::ErrorCode code;
    const char* text;
  } cases[] = {
      {"a closed port", "localhost", closed.Port(), platform::ErrorCode::kConnectionRefused,
       "Socket Error # 10061\r\nConnection refused."},
      {"an invalid name", "no-such-host.invalid", 25, platform::ErrorCode::kHostNotFound, "Socket Error # 11001"},
  };
  for (const Case& c : cases) {
    StackIoHandler io;
    io.Host = c.host;
    io.Port = c.port;
    try {
      io.Open();
      ADD_FAILURE() << "connected to " << c.what;
    } catch (const SocketError& e) {
      EXPECT_EQ(e.LastError(), c.code) << c.what;
      // The text is the number, followed by CR LF and a sentence where the code has one. 11001 has
      // none, so its text ends after the number.
      EXPECT_STREQ(e.what(), c.text) << c.what;
    }
    EXPECT_FALSE(io.Opened()) << c.what;
  }
}

TEST(Transport, LiteralAddressesNeedNoLookUp) {
  struct Case {
    const char* host;
    const char* address;  // "" means looked up as a name
  } cases[] = {
      {"LOCALHOST", "127.0.0.1"}, {"localHost", "127.0.0.1"},
      {"10.1.2.3", "10.1.2.3"},   {"0.0.0.255", "0.0.0.255"},
      {"256.1.1.1", ""},          {"1.2.3", ""},
      {"1.2.3.4.", ""},           {"1.2.3.4x", ""},
      {"mail.example", ""},       {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LiteralAddress(c.host), c.address) << c.host;
}

TEST(Transport, WriteLinesLeaveInOneSend) {
  ScriptedSmtpServer server({});
  {
    auto io = OpenTo(server.Port());
    // The server records what it receives in chunks, so a single chunk with all four lines shows
    // that they were joined before sending. One send per line could arrive as several chunks.
    io->WriteLines({"RSET", "MAIL FROM:<a@b>", "RCPT TO:<c@d>", "DATA"});
    io->Close();
  }
  auto chunks = server.Chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].bytes, "RSET\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\n");
}

}  // namespace
}  // namespace kvd

namespace kvd {
namespace {

// The system's layer, except that a name look-up hangs until released, as
// behind a DNS server that never answers.
class BlackHoleResolver : public platform::SocketLayer {
 public:
  ~BlackHoleResolver() override { Release(); }
  void Release() {
    std::lock_guard guard(lock_);
    // Set under the lock, so a look-up can't test the flag, miss the wake-up and then wait for
    // good. It is not reset, so look-ups that start later return at once.
    released_ = true;
    wake_.notify_all();
  }
  platform::ErrorCode Startup() override { return system_.Startup(); }
  void Cleanup() override { system_.Cleanup(); }
  std::string LocalHostName() override { return system_.LocalHostName(); }
  std::string ComputerName() override { return system_.ComputerName(); }
  platform::ErrorCode Resolve(const std::string&, std::string&) override {
    std::unique_lock guard(lock_);
    // The condition covers both a wake-up without cause and a release that came before the wait.
    // The answer after it is a failure, and the address is left untouched.
    wake_.wait(guard, [this] { return released_; });
    return platform::ErrorCode::kTryAgain;
  }
  platform::ErrorCode Connect(const std::string& d, int p, int t, platform::SocketHandle& s) override {
    return system_.Connect(d, p, t, s);
  }
  platform::ErrorCode Send(platform::SocketHandle s, const char* d, std::size_t n, std::size_t& sent) override {
    return system_.Send(s, d, n, sent);
  }
  platform::ErrorCode WaitReadable(platform::SocketHandle s, int t, bool& r) override {
    return system_.WaitReadable(s, t, r);
  }
  platform::ErrorCode Receive(platform::SocketHandle s, char* d, std::size_t n, std::size_t& got) override {
    return system_.Receive(s, d, n, got);
  }
  void Close(platform::SocketHandle s) override { system_.Close(s); }

 private:
  platform::SocketLayer& system_ = platform::SystemSocketLayer();
  std::mutex lock_;
  std::condition_variable wake_;
  bool released_ = false;
};

TEST(Transport, ANameLookUpThatNeverEndsIsBoundedLikeTheConnect) {
  BlackHoleResolver layer;
  platform::SetSocketLayerForTesting(&layer);
  for (const bool byDeadline : {false, true}) {
    StackIoHandler io;
    io.Host = "mail.example.invalid";
    io.Port = 25;
    // Each round has one limit of 300 ms: first the connect time-out, then the deadline, with the
    // time-out raised to 30 seconds. The 5 second check below would fail if the second round
    // waited for the time-out instead.
    io.ConnectTimeout = byDeadline ? 30000 : 300;
    if (byDeadline) io.SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf<SocketError>([&] { io.Open(); }), SocketError(platform::ErrorCode::kTimedOut).what());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // The look-ups given up on end once the resolver answers, and let go of the layer.
  layer.Release();
  // Open has returned, but the look-ups it gave up on still run inside this layer. The layer is a
  // local object, so the test waits up to about 2 seconds for its users to drop to 0 before it
  // goes away.
  for (int i = 0; i < 200 && platform::SocketLayerUsers() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(platform::SocketLayerUsers(), 0);
  // Unhooked before the test returns, or later tests would be left with a pointer to a destroyed
  // layer.
  platform::SetSocketLayerForTesting(nullptr);
}

}  // namespace
}  // namespace kvd
