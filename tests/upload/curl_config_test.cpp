#include "upload/curl_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace kvd {
namespace {

std::string End(int code) { return "\n<kvd-request-end " + std::to_string(code) + ">\n"; }

ToolRun Ran(std::string output, int code = 0) {
  ToolRun run;
  run.started = true;
  run.end.code = code;
  run.output = std::move(output);
  return run;
}

// What each request of a turn is judged by: its own answer and end, as if
// it had run alone.
TEST(CurlTurns, EachRequestGetsItsOwnAnswerAndEnd) {
  const std::string put = "HTTP/1.1 200 OK\r\nETag: \"ab\"\r\n\r\n";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
  const std::string refused = "HTTP/1.1 403 Forbidden\r\n\r\n<Error><Code>AccessDenied</Code></Error>";
  ToolRun stalled = Ran(put + End(0) + "HTTP/1.1 200 OK\r\n", 15);
  stalled.end.signalled = true;
  stalled.stalled = true;
  ToolRun notStarted;
  struct Want {
    std::string output;
    bool clean;   // ended by itself with status 0
    int code;     // curl's number in its message, when not clean
  };
  struct Case {
    const char* label;
    ToolRun curl;
    std::vector<Want> want;
  } cases[] = {
      {"both answered", Ran(put + End(0) + head + End(0)), {{put, true, 0}, {head, true, 0}}},
      // An HTTP error is an answer: the next request still went.
      {"an HTTP error, then the next", Ran(refused + End(0) + head + End(0)), {{refused, true, 0}, {head, true, 0}}},
      {"the first failed: curl stopped there",
       Ran("curl: (7) Failed to connect to host port 1\n" + End(7), 7),
       {{"curl: (7) Failed to connect to host port 1\n", false, 7}, {"", false, 0}}},
      {"the second failed", Ran(put + End(0) + "curl: (52) Empty reply from server\n" + End(52), 52),
       {{put, true, 0}, {"curl: (52) Empty reply from server\n", false, 52}}},
      // Stopped for the stall bound while the second was under way.
      {"stalled in the second", stalled, {{put, true, 0}, {"HTTP/1.1 200 OK\r\n", false, 0}}},
      // Without its end line the first keeps the rest, and the second has
      // nothing to be judged a success by.
      {"output cut short", Ran(put), {{put, true, 0}, {"", true, 0}}},
      {"curl did not start", notStarted, {{"", false, 0}, {"", false, 0}}},
  };
  for (const Case& c : cases) {
    const std::vector<ToolRun> runs = SplitCurlTurns(c.curl, c.want.size());
    ASSERT_EQ(runs.size(), c.want.size()) << c.label;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const Want& w = c.want[i];
      EXPECT_EQ(runs[i].output, w.output) << c.label << ", request " << i + 1;
      int code = 0;
      const std::string failure = CurlFailure(runs[i], "stalled", code);
      EXPECT_EQ(failure.empty(), w.clean) << c.label << ", request " << i + 1 << ": " << failure;
      EXPECT_EQ(code, w.code) << c.label << ", request " << i + 1;
    }
  }
  EXPECT_TRUE(SplitCurlTurns(stalled, 2)[1].stalled);
}

// The real curl through the launcher: the end lines come after each
// answer, and a failed request ends the turn (a later success would hide it
// in curl's exit status otherwise).
TEST(CurlTurns, TheRealCurlEndsEachRequestInOrderAndStopsAtAFailure) {
  if (test::kWindowsBuild) GTEST_SKIP() << "curl.exe is a stand-in under wine";
  const test::TempDir dir;
  const std::filesystem::path a = dir.path() / "a.txt", b = dir.path() / "b.txt";
  test::WriteFile(a, "first\n");
  test::WriteFile(b, "second\n");
  auto fetch = [](const std::filesystem::path& file) {
    return std::vector<std::string>{"silent", "show-error", CurlOption("url", "file://" + file.string())};
  };
  const ToolRun both = RunCurl(kCurlConfigBase, CurlInTurn({fetch(a), fetch(b)}), 30, nullptr);
  std::vector<ToolRun> runs = SplitCurlTurns(both, 2);
  EXPECT_EQ(runs[0].output, "first\n");
  EXPECT_EQ(runs[1].output, "second\n");

  const ToolRun failed = RunCurl(kCurlConfigBase, CurlInTurn({fetch(dir.path() / "none"), fetch(b)}), 30, nullptr);
  EXPECT_EQ(failed.end.code, 37) << failed.output;
  runs = SplitCurlTurns(failed, 2);
  int code = 0;
  EXPECT_NE(CurlFailure(runs[0], "stalled", code).find("Couldn't open file"), std::string::npos) << runs[0].output;
  EXPECT_EQ(code, 37);
  EXPECT_EQ(runs[1].output, "") << "the second request ran after the first failed";
}

}  // namespace
}  // namespace kvd
