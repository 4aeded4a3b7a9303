// The owner-only files (the FTP script holds the password) as Windows keeps
// them: a protected access list that allows the current user alone.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "utils/text_file.h"

namespace kvd {
namespace {

std::string CurrentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

// wine keeps no access lists: it maps them to the Unix mode bits and makes
// up a list from those when asked.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(TextFile, OwnerOnlyFileAllowsItsOwnerAloneAndInheritsNothing) {
  if (UnderWine()) GTEST_SKIP() << "wine stores no access lists";
  // A new file gets its list as it is made; one already there is narrowed.
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing file" : "new file");
    test::TempDir dir;
    const std::string path = (dir / "script.txt").string();
    if (existing) test::WriteFile(path, "earlier content anyone could read\n");
    TextFile f;
    f.RewriteOwnerOnly(path);
    f.WriteLine("secret");
    f.Close();

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the folder";
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    EXPECT_EQ(std::string(static_cast<const char*>(sid), GetLengthSid(sid)), CurrentUserSid());
    LocalFree(sd);
    EXPECT_EQ(test::ReadFile(path), "secret\r\n");
  }
}

}  // namespace
}  // namespace kvd
