// The web view's user data folder on the test prefix's real accounts and file system.
#include "main/webview/user_data_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "utils/constants.h"
#include "utils/files/path.h"
#include "utils/win/text.h"

namespace vantor::webview {
namespace {

TEST(ReadUserDataFacts, FindsThisAccountAndTheSignedInUserAsTheSameOne) {
  utils::InitLayout(utils::BuildLayout(utils::SystemTempFolder()));
  const UserDataFacts facts = ReadUserDataFacts();
  ASSERT_TRUE(facts.tokenUser);
  EXPECT_TRUE(IsSidText(*facts.tokenUser)) << *facts.tokenUser;
  ASSERT_TRUE(facts.interactiveUser) << "the session's user should be found";
  EXPECT_EQ(*facts.interactiveUser, *facts.tokenUser);
  EXPECT_FALSE(ChooseUserDataFolder(facts).freshFolderAccess) << "one account: its own roaming folder";
  EXPECT_TRUE(facts.executablePath.ends_with("webview_user_data_win_test.exe")) << facts.executablePath;
  EXPECT_EQ(facts.sharedParent, utils::ParentPath(utils::Layout().TempDownloadDir));
}

TEST(PrepareUserDataFolder, MakesASharedFolderAfreshAndLeavesAnOwnOneAlone) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::string parent = utils::JoinPath({win::WideToUtf8(temp), "vantor-user-data-test"});
  const std::string folder = utils::JoinPath({parent, std::string(kSharedUserDataFolderName)});
  std::filesystem::remove_all(utils::FsPath(parent));
  std::filesystem::create_directories(utils::FsPath(folder));
  std::ofstream(utils::FsPath(utils::JoinPath({folder, "Local State"}))) << "left by an earlier run";

  UserDataChoice own{folder, std::nullopt};
  EXPECT_EQ(*PrepareUserDataFolder(own), folder);
  EXPECT_TRUE(std::filesystem::exists(utils::FsPath(utils::JoinPath({folder, "Local State"}))))
      << "an own folder is used as it is";

  UserDataChoice shared{folder, "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)"};
  const utils::Result<std::string> made = PrepareUserDataFolder(shared);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, folder);
  EXPECT_TRUE(std::filesystem::is_directory(utils::FsPath(folder)));
  EXPECT_TRUE(std::filesystem::is_empty(utils::FsPath(folder))) << "a shared folder starts empty for each run";

  UserDataChoice broken{folder, "D:P(A;OICI;FA;;;BA)(A;;FA;;;not-a-sid)"};
  EXPECT_FALSE(PrepareUserDataFolder(broken));
  std::filesystem::remove_all(utils::FsPath(parent));
}

}  // namespace
}  // namespace vantor::webview
