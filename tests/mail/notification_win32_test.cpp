// A terminate request during a notification, as Windows makes one: the
// quit message (the end-of-session notice marks the same state).
#include <windows.h>

#include "notification_fixture.h"

namespace kvd {
namespace {

TEST(NotificationDeathTest, QuitMessageEndsTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const DWORD mainThread = GetCurrentThreadId();
        test::ExitWhenATerminateRequestEndsTheWait([mainThread] { PostThreadMessageA(mainThread, WM_QUIT, 0, 0); });
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvd
