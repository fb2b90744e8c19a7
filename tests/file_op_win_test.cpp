// What Wine cannot show by running: the owner and access list the download folder is created with.
// Wine keeps neither on files, so the descriptor the code builds is checked here, ACE by ACE.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include "utils/files/file_op.h"
#include "utils/win/security.h"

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

}  // namespace
}  // namespace vantor::utils
