/*
 * Checks how the raw texts of the [s3] section are judged. JudgeS3Settings gives nothing without a
 * bucket, settings with the defaults filled in for an accepted set, and an Exception for a refused
 * one. Good supplies a set that passes, and the tests change a few of its fields, so an outcome
 * can be traced to the change. SizeFromText and S3Destination are tested beside it.
 */
#include "app/s3_settings.h"

#include <gtest/gtest.h>

#include "utils/errors.h"

namespace kvd {
namespace {

// Sets what has no default; the other texts stay empty. The secret begins with "hunter2" because
// the refusal test searches the messages for that word.
S3Texts Good() {
  S3Texts t;
  t.endpoint = "https://ceph.lan:7480";
  t.bucket = "backups";
  t.accessKey = "AK";
  t.secretKey = "hunter2secret";
  return t;
}

// A missing bucket is no mistake: the result is empty and nothing is raised, although the endpoint
// and the keys are missing too.
TEST(S3Settings, NoBucketMeansNoS3) { EXPECT_FALSE(JudgeS3Settings(S3Texts{}).has_value()); }

TEST(S3Settings, DefaultsAndAcceptedForms) {
  std::optional<S3Settings> s = JudgeS3Settings(Good());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->store.target.region, "us-east-1");
  EXPECT_TRUE(s->store.target.pathStyle);
  EXPECT_EQ(s->store.prefix, "");
  // Sizes are in bytes: 64 << 20 is 67,108,864.
  EXPECT_EQ(s->store.partSize, 64LL << 20);
  EXPECT_EQ(s->store.timeoutSeconds, 120);
  EXPECT_EQ(s->keep, 0);

  S3Texts t = Good();
  t.prefix = "host1";
  t.partSize = "5MiB";
  t.keep = "3";
  t.timeout = "30";
  t.pathStyle = "No";
  t.region = "eu-central-1";
  s = JudgeS3Settings(t);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->store.prefix, "host1/");
  EXPECT_EQ(s->store.partSize, 5LL << 20);
  EXPECT_EQ(s->keep, 3);
  EXPECT_EQ(s->store.timeoutSeconds, 30);
  EXPECT_FALSE(s->store.target.pathStyle);
  EXPECT_EQ(s->store.target.region, "eu-central-1");
  // A slash in front is dropped and one at the end is added when missing, so the three spellings
  // name one folder.
  for (const char* prefix : {"host1/", "/host1/", "host1"}) {
    t.prefix = prefix;
    EXPECT_EQ(JudgeS3Settings(t)->store.prefix, "host1/") << prefix;
  }
  // The loop has left the prefix as "host1"; the destination shows the judged form, with its
  // slash.
  EXPECT_EQ(S3Destination(t), "s3://backups/host1/ at https://ceph.lan:7480");
  // Dots inside a folder's name are no "." or ".." folder.
  t.prefix = "v1.2/..hidden/...";
  EXPECT_EQ(JudgeS3Settings(t)->store.prefix, "v1.2/..hidden/.../");
}

// MiB and GiB count in powers of 1024, MB in millions: "5 mib" is 5,242,880 bytes, "100MB" is
// 100,000,000. A bare number is bytes, and "5M" names neither kind of unit and gives nothing.
TEST(S3Settings, SizesTakeBinaryAndDecimalUnits) {
  EXPECT_EQ(SizeFromText("64MiB"), 64LL << 20);
  EXPECT_EQ(SizeFromText("5 mib"), 5LL << 20);
  EXPECT_EQ(SizeFromText("1GiB"), 1LL << 30);
  EXPECT_EQ(SizeFromText("100MB"), 100000000);
  EXPECT_EQ(SizeFromText("5242880"), 5242880);
  EXPECT_FALSE(SizeFromText("5M"));
  EXPECT_FALSE(SizeFromText("-5MiB"));
  EXPECT_FALSE(SizeFromText("MiB"));
}

// Each refusal names the key; none quotes the secret.
TEST(S3Settings, RefusalsNameTheKey) {
  struct Case {
    void (*change)(S3Texts&);
    const char* expected;
  } cases[] = {
      {[](S3Texts& t) { t.endpoint.clear(); }, "[s3] endpoint is missing"},
      {[](S3Texts& t) { t.endpoint = "http://ceph.lan"; }, "[s3] endpoint \"http://ceph.lan\" is refused: http:// is allowed for a loopback address only"},
      {[](S3Texts& t) { t.endpoint = "https://ceph.lan/backups"; }, "[s3] endpoint"},
      {[](S3Texts& t) { t.accessKey.clear(); }, "[s3] access_key is missing"},
      {[](S3Texts& t) { t.secretKey.clear(); }, "[s3] secret_key is missing"},
      {[](S3Texts& t) { t.bucket = "a/b"; }, "[s3] bucket \"a/b\" is no bucket name"},
      {[](S3Texts& t) { t.bucket = "ab"; }, "[s3] bucket \"ab\" is no bucket name"},
      {[](S3Texts& t) { t.region = "EU Central"; }, "[s3] region"},
      {[](S3Texts& t) { t.pathStyle = "maybe"; }, "[s3] path_style \"maybe\" is refused"},
      {[](S3Texts& t) { t.pathStyle = "no"; t.bucket = "my.backups"; }, "[s3] path_style no needs"},
      {[](S3Texts& t) { t.partSize = "4MiB"; }, "[s3] part_size \"4MiB\" is below the 5MiB"},
      {[](S3Texts& t) { t.partSize = "6GiB"; }, "[s3] part_size \"6GiB\" is above"},
      {[](S3Texts& t) { t.partSize = "lots"; }, "[s3] part_size \"lots\" is no size"},
      {[](S3Texts& t) { t.keep = "-1"; }, "[s3] keep \"-1\" is refused"},
      {[](S3Texts& t) { t.keep = "3x"; }, "[s3] keep \"3x\" is refused"},
      {[](S3Texts& t) { t.timeout = "0"; }, "[s3] timeout \"0\" is refused"},
      {[](S3Texts& t) { t.prefix = "a//b"; }, "[s3] prefix \"a//b\" holds an empty folder"},
      {[](S3Texts& t) { t.prefix = "../other"; }, "[s3] prefix \"../other\" holds a \".\" or \"..\" folder"},
      {[](S3Texts& t) { t.prefix = "./host1"; }, "[s3] prefix \"./host1\" holds a"},
      {[](S3Texts& t) { t.prefix = "host1/../host2/"; }, "[s3] prefix \"host1/../host2/\" holds a"},
      {[](S3Texts& t) { t.prefix = "/host1/."; }, "[s3] prefix \"/host1/.\" holds a"},
      {[](S3Texts& t) { t.prefix = ".."; }, "[s3] prefix \"..\" holds a"},
  };
  for (const Case& c : cases) {
    // A fresh set for each row, so that changes do not add up.
    S3Texts t = Good();
    c.change(t);
    try {
      JudgeS3Settings(t);
      ADD_FAILURE() << "taken: " << c.expected;
    } catch (const Exception& e) {
      const std::string message = e.what();
      // With position 0, rfind finds the text at the very start or not at all, so a row may give
      // just the beginning of a longer message.
      EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
      EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace kvd
