#include "utils/files/staging_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/file_test_support.h"
#include "utils/crypto/random.h"
#include "utils/files/file_op.h"

namespace vantor::utils {
namespace {

using testing::Sandbox;
using testing::SharedLogLines;

const std::string kTemp = "C:\\Windows\\Temp";
const std::string kFixed = "C:\\Windows\\Temp\\Brightmoor";
const std::string kHex = "0123456789abcdef0123456789abcdef";

// Answers as told and records every call in order.
struct FakeSystem {
  Result<std::vector<std::string>> listing = std::vector<std::string>{};
  std::map<std::string, Error> removeErrors;  // by path
  std::map<std::string, Error> mkdirErrors;   // by path
  Result<std::string> name = kHex;
  std::vector<std::string> calls;

  StagingSystem system() {
    StagingSystem s;
    s.listFolder = [this](const std::string& folder) {
      calls.push_back("list " + folder);
      return listing;
    };
    s.removeTree = [this](const std::string& path) -> MaybeError {
      calls.push_back("remove " + path);
      const auto found = removeErrors.find(path);
      return found == removeErrors.end() ? MaybeError() : MaybeError(found->second);
    };
    s.createAdminOnlyDir = [this](const std::string& path) -> MaybeError {
      calls.push_back("mkdir " + path);
      const auto found = mkdirErrors.find(path);
      return found == mkdirErrors.end() ? MaybeError() : MaybeError(found->second);
    };
    s.unguessableName = [this] {
      calls.push_back("name");
      return name;
    };
    return s;
  }
};

TEST(IsFallbackName, IsExactlyTheFixedNameADotAnd32LowerCaseHexDigits) {
  struct Case {
    std::string name;
    bool fallback;
  };
  const Case cases[] = {
      {"Brightmoor." + kHex, true},
      {"Brightmoor.ffffffffffffffffffffffffffffffff", true},
      {"Brightmoor", false},
      {"Brightmoor.", false},
      {"Brightmoor." + kHex.substr(1), false},
      {"Brightmoor." + kHex + "0", false},
      {"Brightmoor." + kHex + ".lnk", false},
      {"Brightmoor.0123456789ABCDEF0123456789abcdef", false},
      {"Brightmoor.0123456789abcdeg0123456789abcdef", false},
      {"Brightmoor-" + kHex, false},
      {"brightmoor." + kHex, false},
      {"BrightmoorWebView2." + kHex, false},
      {"XBrightmoor." + kHex, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsFallbackName("Brightmoor", c.name), c.fallback);
  }
}

TEST(PrepareStagingFolder, ClearsAndRecreatesTheFixedFolderInTheOrdinaryCase) {
  SharedLogLines log;
  FakeSystem fake;
  fake.listing = std::vector<std::string>{"Brightmoor", "BrightmoorWebView2", "other.tmp"};
  const Result<std::string> folder = PrepareStagingFolder(kFixed, fake.system());
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, kFixed);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"list " + kTemp, "remove " + kFixed, "mkdir " + kFixed}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{}) << "the ordinary case logs nothing of its own";
}

TEST(PrepareStagingFolder, MovesToAFreshUnguessableFolderWhenTheFixedOneCannotBeUsed) {
  const std::string fallback = kFixed + "." + kHex;
  struct Case {
    const char* name;
    std::function<void(FakeSystem&)> arrange;
    std::vector<std::string> calls;
    std::string reason;
  };
  const Case cases[] = {
      {"a file inside held open",
       [](FakeSystem& f) {
         f.removeErrors.emplace(kFixed, Error("remove " + kFixed + "\\held.txt: The file is in use."));
       },
       {"list " + kTemp, "remove " + kFixed, "name", "mkdir " + fallback},
       "remove " + kFixed + "\\held.txt: The file is in use."},
      {"an entry that refuses administrators",
       [](FakeSystem& f) { f.removeErrors.emplace(kFixed, Error("remove " + kFixed + ": Access denied.")); },
       {"list " + kTemp, "remove " + kFixed, "name", "mkdir " + fallback},
       "remove " + kFixed + ": Access denied."},
      {"created by someone else between removal and creation",
       [](FakeSystem& f) { f.mkdirErrors.emplace(kFixed, Error("mkdir " + kFixed + ": File exists.")); },
       {"list " + kTemp, "remove " + kFixed, "mkdir " + kFixed, "name", "mkdir " + fallback},
       "mkdir " + kFixed + ": File exists."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedLogLines log;
    FakeSystem fake;
    c.arrange(fake);
    const Result<std::string> folder = PrepareStagingFolder(kFixed, fake.system());
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder, fallback);
    EXPECT_EQ(fake.calls, c.calls);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] Cannot use the folder " + kFixed + " (" + c.reason +
                                                    "); using " + fallback + " instead"});
  }
}

TEST(PrepareStagingFolder, FailsOnlyWhenTheFallbackCannotBeMade) {
  const std::string fallback = kFixed + "." + kHex;
  {
    FakeSystem fake;
    fake.removeErrors.emplace(kFixed, Error("remove: in use"));
    fake.mkdirErrors.emplace(fallback, Error("mkdir " + fallback + ": File exists."));
    const Result<std::string> folder = PrepareStagingFolder(kFixed, fake.system());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "mkdir " + fallback + ": File exists.") << "a name found taken is never used";
  }
  {
    FakeSystem fake;
    fake.removeErrors.emplace(kFixed, Error("remove: in use"));
    fake.name = Error("random bytes: status 0xc0000001");
    const Result<std::string> folder = PrepareStagingFolder(kFixed, fake.system());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "random bytes: status 0xc0000001");
    EXPECT_EQ(fake.calls.back(), "name") << "no folder may be made under a name that is not random";
  }
}

TEST(PrepareStagingFolder, RemovesEarlierFallbacksOnlyAndGoesOnWhenThatFails) {
  FakeSystem fake;
  const std::string old1 = "Brightmoor." + kHex;
  const std::string old2 = "Brightmoor.ffffffffffffffffffffffffffffffff";
  fake.listing = std::vector<std::string>{old1, "Brightmoor.notours", "BrightmoorWebView2." + kHex, old2, "Brightmoor"};
  fake.removeErrors.emplace(kTemp + "\\" + old1, Error("remove: in use"));
  const Result<std::string> folder = PrepareStagingFolder(kFixed, fake.system());
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, kFixed);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"list " + kTemp, "remove " + kTemp + "\\" + old1,
                                                   "remove " + kTemp + "\\" + old2, "remove " + kFixed,
                                                   "mkdir " + kFixed}));

  FakeSystem unlistable;
  unlistable.listing = Error("list " + kTemp + ": Access denied.");
  EXPECT_EQ(PrepareStagingFolder(kFixed, unlistable.system()).value(), kFixed);
}

// The real file system: the stand-in natively, Windows' under Wine.
TEST(PrepareStagingFolder, OnTheRealFileSystemRemovesWhatWasThereWithoutFollowingLinks) {
  Sandbox box;
  const std::string fixed = box.path("Temp/Brightmoor");
  testing::WriteBytes(box.path("Temp/Brightmoor/old/stale.bin"), "from an earlier run");
  const std::string earlier = box.path("Temp/Brightmoor." + kHex);
  testing::WriteBytes(earlier + "\\downloaded.zip", "an earlier fallback's download");
  testing::WriteBytes(box.path("Temp/kept.txt"), "not ours");
#ifndef _WIN32
  // A link planted under a fallback's name is removed itself; what it points to stays.
  testing::WriteBytes(box.path("sentinel/keep.txt"), "keep me");
  std::filesystem::create_directory_symlink(box.fsPath("sentinel"), box.fsPath("Temp/Brightmoor.ffffffffffffffffffffffffffffffff"));
#endif

  const Result<std::string> folder = PrepareStagingFolder(fixed);
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, fixed);
  EXPECT_TRUE(std::filesystem::is_directory(box.fsPath("Temp/Brightmoor")));
  EXPECT_TRUE(std::filesystem::is_empty(box.fsPath("Temp/Brightmoor")));
  EXPECT_FALSE(std::filesystem::exists(testing::Fs(earlier)));
  EXPECT_EQ(testing::ReadBytes(box.path("Temp/kept.txt")), "not ours");
#ifndef _WIN32
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(box.fsPath("Temp/Brightmoor.ffffffffffffffffffffffffffffffff"))));
  EXPECT_EQ(testing::ReadBytes(box.path("sentinel/keep.txt")), "keep me");
  EXPECT_EQ(std::filesystem::status(box.fsPath("Temp/Brightmoor")).permissions(), std::filesystem::perms::owner_all);
#endif
}

TEST(RandomHex, GivesLowerCaseDigitsThatDifferFromCallToCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const Result<std::string> name = RandomHex(kUnguessableNameBytes);
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_TRUE(IsFallbackName("x", "x." + *name)) << *name;
    seen.insert(*name);
  }
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace vantor::utils
