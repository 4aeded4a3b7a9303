// A terminate request during a notification, as POSIX makes one: a signal.
#include <signal.h>
#include <unistd.h>

#include "notification_fixture.h"

namespace kvd {
namespace {

// SIGTERM ends the wait for a silent server at once.
TEST(NotificationDeathTest, TerminateRequestEndsTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(test::ExitWhenATerminateRequestEndsTheWait([] { kill(getpid(), SIGTERM); }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvd
