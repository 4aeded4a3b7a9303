#include <gtest/gtest.h>

#include <filesystem>

#include "support/background_process.h"
#include "support/test_support.h"
#include "tools/completion_hook.h"
#include "tools_fixture.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunCompletionHook, FetchesTheConfiguredUrl) {
  if (test::kWindowsBuild) GTEST_SKIP() << "POSIX programs as the fetcher; wget.exe in run_tool_win32_test.cpp";
  test::TempDir dir;
  test::ScopedCurrentDirectory cwd(dir.str());
  test::BackgroundProcess server(
      {"/usr/bin/python3", KVD_SOURCE_DIR "/tests/tools/http_server.py", (dir / "http.port").string(),
       (dir / "requests.log").string()},
      {}, (dir / "server.log").string());
  const std::string port = test::WaitForFile(dir / "http.port", 30s, &server);
  // The URL needs the port, which is known only from the file the server writes.
  ASSERT_FALSE(port.empty()) << test::ReadFile(dir / "server.log");

  // The quoted name has to stay one argument, and the & has to reach the server as part of the
  // URL. With one try, the request log can hold only one line.
  RunCompletionHook("-q --no-proxy --tries=1 --timeout=20 -O \"hook reply.txt\" http://127.0.0.1:" + port +
                    "/done?backup=noname&size=42");
  EXPECT_EQ(test::ReadFile(dir / "requests.log"), "/done?backup=noname&size=42\n");
  EXPECT_EQ(test::ReadFile(dir / "hook reply.txt"), "hook ok\n");
}

TEST(RunCompletionHook, AnEmptySettingStartsNothing) {
  if (test::kWindowsBuild) GTEST_SKIP() << "POSIX programs as the fetcher; wget.exe in run_tool_win32_test.cpp";
  test::TempDir dir, bin;
  test::ScopedCurrentDirectory cwd(dir.str());
  // A stand-in fetcher that leaves a trace of every start.
  fs::create_symlink("/usr/bin/touch", bin / "wget");
  test::ScopedEnv path("PATH", test::PathWithFirst(bin.path()));

  RunCompletionHook("");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  RunCompletionHook("started");
  EXPECT_TRUE(fs::exists(dir / "started"));
}

TEST(WithHookFigures, ReplacesTheFivePlaceholdersAndNothingElse) {
  // The error text is percent-encoded when filled in: a raw & would start another query parameter,
  // and a raw blank would split the argument.
  const HookFigures failed{"failed", 3, 5013, 42, "Upload failed: 530 \"x\" & 100%\nok?"};
  const struct {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {"-q -O /dev/null http://mon/done?run=e2e", "-q -O /dev/null http://mon/done?run=e2e"},
      {"", ""},
      {"http://mon/{status}?f={files}&b={bytes}&s={seconds}&e={error}",
       "http://mon/failed?f=3&b=5013&s=42&e=Upload%20failed%3A%20530%20%22x%22%20%26%20100%25%0Aok%3F"},
      {"{status}{status}", "failedfailed"},
      // Other braces are the hook's own (a JSON body, a curl-like glob).
      {"--post-data={\"ok\":{files}} {stat {Status} {error", "--post-data={\"ok\":3} {stat {Status} {error"},
      {"{{files}}", "{3}"},
  };
  // Names match exactly, with case and closing brace, so {Status} and "{error" stay. In {{files}}
  // only the inner pair is replaced, which gives {3}.
  for (const auto& c : cases) EXPECT_EQ(WithHookFigures(c.arguments, failed), c.expected) << c.arguments;
  EXPECT_EQ(WithHookFigures("e={error}&s={status}", {"complete", 0, 0, 0, ""}), "e=&s=complete");
}

}  // namespace
}  // namespace kvd
