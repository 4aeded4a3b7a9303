#include <gtest/gtest.h>

#include "support/test_support.h"
#include "utils/file_names.h"

namespace kvd {
namespace {

struct NameCase {
  const char* path;
  const char* withoutExt;
  const char* ini;
};

// Windows-form paths as the configuration path is derived on Windows, and
// POSIX forms of the same shapes.
const NameCase kCases[] = {
    {"C:\\Backup\\kvd.exe", "kvd", "C:\\Backup\\kvd.ini"},
    {"C:\\Backup\\kvd", "kvd", "C:\\Backup\\kvd.ini"},
    {"C:\\Backup\\kvd.daily.exe", "kvd.daily", "C:\\Backup\\kvd.daily.ini"},
    {"C:\\Back.up\\kvd", "kvd", "C:\\Back.up\\kvd.ini"},
    {"C:\\Backup\\a.exe.b.exe", "a.b.exe", "C:\\Backup\\a.b.exe.ini"},
    {"C:kvd.exe", "kvd", "C:kvd.ini"},
    {"kvd.exe", "kvd", "kvd.ini"},
    {"/opt/kvd/kvd", "kvd", "/opt/kvd/kvd.ini"},
    {"/opt/kv.d/kvd", "kvd", "/opt/kv.d/kvd.ini"},
    {"/opt/kvd/kvd.bin", "kvd", "/opt/kvd/kvd.ini"},
};

TEST(FileNames, WithoutExtensionAndChangedExtension) {
  for (const auto& c : kCases) {
    if (test::kWindowsBuild && c.path[0] == '/') continue;  // "/" separates folders on POSIX only
    EXPECT_EQ(FileNameWithoutExt(c.path), c.withoutExt) << c.path;
    EXPECT_EQ(ChangeExtension(c.path, ".ini"), c.ini) << c.path;
    EXPECT_EQ(ChangeExtension(c.path, "ini"), c.ini) << c.path;
  }
}

}  // namespace
}  // namespace kvd
