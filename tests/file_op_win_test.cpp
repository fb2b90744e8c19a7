// The file operations on Windows' own file system: the system's code behind a failure, and what Wine
// cannot show by running, the owner and access list the download folder is created with. Wine keeps
// neither on files, so the descriptor the code builds is checked here, ACE by ACE.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <functional>

#include "tests/file_test_support.h"
#include "utils/files/file_op.h"
#include "utils/files/file_system.h"
#include "utils/win/security.h"
#include "utils/win/text.h"

namespace vantor::utils {
namespace {

struct WellKnown {
  WELL_KNOWN_SID_TYPE type;
  BYTE sid[SECURITY_MAX_SID_SIZE];
};

TEST(AdminOnlyDescriptor, IsOwnedByAdministratorsAndGrantsFullControlToSystemAndAdministratorsOnly) {
  Result<win::UniqueLocal> descriptor = win::SecurityDescriptorFromSddl(kAdminOnlySddl);
  ASSERT_TRUE(descriptor.ok()) << descriptor.error().message();
  PSECURITY_DESCRIPTOR sd = descriptor->get();

  PSID owner = nullptr;
  BOOL ownerDefaulted = TRUE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &ownerDefaulted));
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD administratorsSize = sizeof administrators;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administratorsSize));
  ASSERT_NE(owner, nullptr) << "without an owner the creator's account would own the folder";
  EXPECT_TRUE(EqualSid(owner, administrators));
  EXPECT_FALSE(ownerDefaulted);

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PRESENT);
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder must not inherit from the Temp folder";

  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr);
  ASSERT_EQ(dacl->AceCount, 2);

  WellKnown expected[] = {{WinLocalSystemSid, {}}, {WinBuiltinAdministratorsSid, {}}};
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    SCOPED_TRACE(i);
    DWORD size = sizeof expected[i].sid;
    ASSERT_TRUE(CreateWellKnownSid(expected[i].type, nullptr, expected[i].sid, &size));
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask, FILE_ALL_ACCESS);
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), expected[i].sid));
  }
}

// A caller tells a missing file from a missing folder or a name already taken by the code alone,
// whatever context each layer put before the system's text.
TEST(FileErrors, CarryTheSystemsCodeBeneathTheirContext) {
  testing::Sandbox box;
  ASSERT_FALSE(MakeDir(box.path("present")));
  struct Case {
    const char* name;
    std::function<MaybeError()> run;
    DWORD code;
    std::string context;
  };
  const auto readError = [](const std::string& path) -> MaybeError {
    Result<std::string> read = ReadWholeFile(path);
    if (read) return std::nullopt;
    return read.error();
  };
  const std::string absent = box.path("absent.txt");
  const std::string inAbsentFolder = box.path("no such folder/absent.txt");
  const std::string present = box.path("present");
  const Case cases[] = {
      {"a missing file", [&] { return readError(absent); }, ERROR_FILE_NOT_FOUND, "open " + absent + ": "},
      {"a file in a missing folder", [&] { return readError(inAbsentFolder); }, ERROR_PATH_NOT_FOUND,
       "open " + inAbsentFolder + ": "},
      {"a folder that exists", [&] { return MakeDir(present); }, ERROR_ALREADY_EXISTS, "mkdir " + present + ": "},
      {"a rename of a missing file", [&] { return MoveFileOver(absent, present + "/moved.txt"); },
       ERROR_FILE_NOT_FOUND, "rename " + absent + " " + present + "/moved.txt: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MaybeError error = c.run();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), SystemCode::Win32(c.code));
    EXPECT_EQ(error->message(), c.context + win::ErrorMessage(c.code));
    EXPECT_EQ(Error::Wrap("outer: ", *error).code(), SystemCode::Win32(c.code)) << "a wrapper passes it on";
  }
}

}  // namespace
}  // namespace vantor::utils
