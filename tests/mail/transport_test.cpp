// The line transport against a loopback peer: line ends, closes, time-outs,
// host rules and the socket error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "mail/transport.h"
#include "scripted_smtp_server.h"

namespace kvd {
namespace {

using test::ScriptedSmtpServer;

std::unique_ptr<StackIoHandler> OpenTo(int port) {
  auto io = std::make_unique<StackIoHandler>();
  io->Host = "127.0.0.1";
  io->Port = port;
  io->ReadTimeout = 2000;
  io->Open();
  return io;
}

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
  ScriptedSmtpServer server({{0, "a\r\nb\nc\r\r\n\r\nd", true}});
  auto io = OpenTo(server.Port());
  EXPECT_EQ(io->ReadLine(), "a");
  EXPECT_EQ(io->ReadLine(), "b");
  EXPECT_EQ(io->ReadLine(), "c\r");  // only one CR is taken off
  EXPECT_EQ(io->ReadLine(), "");
  // An incomplete line before the close is not a line.
  EXPECT_EQ(MessageOf<ConnClosedGracefully>([&] { io->ReadLine(); }),
            "Connection Closed Gracefully.");
  EXPECT_TRUE(io->IsConnected());  // "d" still waits in the input
}

TEST(Transport, ReadFirstLineSkipsBlankLinesAndTrims) {
  ScriptedSmtpServer server({{0, "\r\n \t\r\n  220 ready \r\nnext\r\n"}});
  auto io = OpenTo(server.Port());
  EXPECT_EQ(io->ReadFirstLine(), "220 ready");
  EXPECT_EQ(io->ReadLine(), "next");
}

TEST(Transport, MaxLineLengthCountsTheCarriageReturn) {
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
  for (int i = 0; i < 200 && connected; ++i) {
    connected = io->IsConnected();
    if (connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(connected);
  EXPECT_EQ(MessageOf<ConnClosedGracefully>([&] { io->WriteLine("QUIT"); }),
            "Connection Closed Gracefully.");
}

TEST(Transport, ASilentPeerEndsTheWaitWithReadTimeout) {
  ScriptedSmtpServer server({});
  auto io = OpenTo(server.Port());
  io->ReadTimeout = 100;
  EXPECT_EQ(MessageOf<ReadTimeoutError>([&] { io->ReadLine(); }), "Read Timeout");
}

TEST(Transport, AConnectWithoutAnswerEndsAtItsBound) {
  test::UnansweredListener listener;
  StackIoHandler io;
  io.Host = "127.0.0.1";
  io.Port = listener.Port();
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
  io.Open();
  EXPECT_FALSE(io.HasSocket());
  EXPECT_FALSE(io.IsConnected());
  EXPECT_EQ(MessageOf<ConnClosedGracefully>([&] { io.ReadLine(); }),
            "Connection Closed Gracefully.");
}

TEST(Transport, SocketErrorsCarryTheWinsockNumbersAndTexts) {
  StackIoHandler io;
  io.Host = "localhost";
  io.Port = test::ClosedPort();
  try {
    io.Open();
    FAIL() << "connected to a closed port";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.LastError(), platform::ErrorCode::kConnectionRefused);
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(io.Opened());

  io.Host = "no-such-host.invalid";
  io.Port = 25;
  try {
    io.Open();
    FAIL() << "resolved an invalid name";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.LastError(), platform::ErrorCode::kHostNotFound);
    EXPECT_STREQ(e.what(), "Socket Error # 11001");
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
    io->WriteLines({"RSET", "MAIL FROM:<a@b>", "RCPT TO:<c@d>", "DATA"});
    io->Close();
  }
  auto chunks = server.Chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].bytes, "RSET\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\n");
}

}  // namespace
}  // namespace kvd
