#include "utils/file_op.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <set>

#include "tests/file_test_support.h"
#include "utils/md5.h"
#include "utils/zip.h"

namespace vantor::utils {
namespace {

using testing::Archive;
using testing::IsWritable;
using testing::MakeReadOnly;
using testing::ReadBytes;
using testing::Sandbox;
using testing::SharedLogLines;
using testing::WriteBytes;

const FileOperations files{};

std::string md5Of(std::string_view bytes) {
  Result<Md5> md5 = Md5::New();
  EXPECT_TRUE(md5.ok());
  EXPECT_FALSE(md5->Update(bytes));
  return HexDigest(md5->Sum().value());
}

JsonObject manifest() {
  Result<std::string> text = ReadWholeFile(Archive("manifest.json"));
  EXPECT_TRUE(text.ok()) << (text ? "" : text.error().message());
  Result<JsonValue> parsed = ParseJson(text ? *text : "{}");
  EXPECT_TRUE(parsed.ok());
  return parsed->asObject() != nullptr ? *parsed->asObject() : JsonObject{};
}

TEST(FileExists, IsTrueOnlyForAnExistingFile) {
  Sandbox box;
  WriteBytes(box.path("file.txt"), "x");
  std::filesystem::create_directories(box.fsPath("folder"));
  EXPECT_TRUE(files.FileExists(box.path("file.txt")));
  EXPECT_FALSE(files.FileExists(box.path("folder")));
  EXPECT_FALSE(files.FileExists(box.path("missing.txt")));
  EXPECT_FALSE(files.FileExists(box.path("file.txt/below")));
}

TEST(CreateDir, CreatesMissingFoldersAndLeavesWhatExists) {
  Sandbox box;
  EXPECT_FALSE(files.CreateDir(box.path("a/b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(box.fsPath("a/b/c")));
  EXPECT_FALSE(files.CreateDir(box.path("a/b/c")));

  WriteBytes(box.path("file.txt"), "keep");
  EXPECT_FALSE(files.CreateDir(box.path("file.txt")));
  EXPECT_EQ(ReadBytes(box.path("file.txt")), "keep");
}

TEST(Copy, ReplacesTheDestinationAndStreamsLargeFiles) {
  Sandbox box;
  std::string big(3 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  WriteBytes(box.path("src.bin"), big);
  WriteBytes(box.path("dst.bin"), std::string(5 * 1024 * 1024, 'o'));
  EXPECT_FALSE(files.Copy(box.path("src.bin"), box.path("dst.bin")));
  EXPECT_EQ(ReadBytes(box.path("dst.bin")), big);
}

TEST(Copy, MakesAReadOnlyDestinationWritableToReplaceIt) {
  Sandbox box;
  WriteBytes(box.path("src.txt"), "new");
  WriteBytes(box.path("dst.txt"), "old content");
  MakeReadOnly(box.path("dst.txt"));
  EXPECT_FALSE(files.Copy(box.path("src.txt"), box.path("dst.txt")));
  EXPECT_EQ(ReadBytes(box.path("dst.txt")), "new");
  EXPECT_TRUE(IsWritable(box.path("dst.txt")));
}

TEST(Copy, FailsWithTheFileSystemsErrorAndCreatesNoFolder) {
  Sandbox box;
  WriteBytes(box.path("src.txt"), "x");
  MaybeError noFolder = files.Copy(box.path("src.txt"), box.path("missing/dst.txt"));
  ASSERT_TRUE(noFolder);
  EXPECT_TRUE(noFolder->message().starts_with("open " + box.path("missing/dst.txt") + ": ")) << noFolder->message();
  EXPECT_FALSE(std::filesystem::exists(box.fsPath("missing")));

  MaybeError noSource = files.Copy(box.path("absent.txt"), box.path("dst.txt"));
  ASSERT_TRUE(noSource);
  EXPECT_TRUE(noSource->message().starts_with("open " + box.path("absent.txt") + ": ")) << noSource->message();
  EXPECT_FALSE(std::filesystem::exists(box.fsPath("dst.txt")));
}

// Unpacks every archive that other tools made and checks each file's bytes and write permission, each
// folder, and that nothing else appeared.
TEST(Unzip, UnpacksArchivesMadeByOtherTools) {
  JsonObject all = manifest();
  ASSERT_TRUE(all["tools"].isArray());
  for (const JsonValue& item : *all["tools"].asArray()) {
    const JsonObject& expected = *item.asObject();
    const std::string archive = *expected.at("archive").asString();
    SCOPED_TRACE(archive);
    Sandbox box;
    const MaybeError error = files.Unzip(Archive(archive), box.path("dest"));
    ASSERT_FALSE(error) << error->message();

    std::set<std::string> wanted;
    for (const auto& [path, file] : *expected.at("files").asObject()) {
      SCOPED_TRACE(path);
      const std::string target = box.path("dest/" + path);
      EXPECT_EQ(md5Of(ReadBytes(target)), *file.asObject()->at("md5").asString());
      EXPECT_EQ(IsWritable(target), *file.asObject()->at("writable").asBool());
      wanted.insert("dest/" + path);
    }
    for (const JsonValue& folder : *expected.at("folders").asArray()) {
      EXPECT_TRUE(std::filesystem::is_directory(box.fsPath("dest/" + *folder.asString()))) << *folder.asString();
      wanted.insert("dest/" + *folder.asString());
    }
    wanted.insert("dest");
    // Folders the manifest does not list (the jar's META-INF) are not looked at.
    std::set<std::string> found;
    for (const std::string& path : box.listing()) {
      if (!std::filesystem::is_directory(box.fsPath(path)) || wanted.count(path) > 0) found.insert(path);
    }
    EXPECT_EQ(found, wanted);
  }
}

TEST(Unzip, UnpacksOverItsOwnEarlierResultReadOnlyEntriesIncluded) {
  const std::pair<const char*, const char*> cases[] = {{"tools/infozip.zip", "dest/top/conf/readonly.txt"},
                                                       {"tools/msdos.zip", "dest/dos/READONLY.TXT"}};
  for (const auto& [archive, readOnly] : cases) {
    SCOPED_TRACE(archive);
    Sandbox box;
    ASSERT_FALSE(files.Unzip(Archive(archive), box.path("dest")));
    const MaybeError again = files.Unzip(Archive(archive), box.path("dest"));
    EXPECT_FALSE(again) << again->message();
    EXPECT_FALSE(IsWritable(box.path(readOnly)));
  }
}

TEST(Unzip, MakesAnExistingReadOnlyTargetWritableBeforeReplacingIt) {
  Sandbox box;
  const std::string target = box.path("dest/top/conf/settings.txt");
  WriteBytes(target, "stale and longer than the new content");
  MakeReadOnly(target);
  ASSERT_FALSE(files.Unzip(Archive("tools/python.zip"), box.path("dest")));
  EXPECT_EQ(ReadBytes(target), "a=1\nb=2\n");
  EXPECT_TRUE(IsWritable(target));
}

TEST(Unzip, FollowsTheRulesForFoldersModesAndNames) {
  {
    SCOPED_TRACE("a folder entry that cannot be created is passed over");
    Sandbox box;
    EXPECT_FALSE(files.Unzip(Archive("cases/folder_over_file.zip"), box.path("d")));
    EXPECT_EQ(ReadBytes(box.path("d/x")), "data");
    EXPECT_EQ(ReadBytes(box.path("d/y.txt")), "y");
  }
  {
    SCOPED_TRACE("a parent folder that cannot be created is an error");
    Sandbox box;
    MaybeError error = files.Unzip(Archive("cases/parent_is_file.zip"), box.path("d"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "mkdir " + box.path("d/x") + ": not a directory");
  }
  {
    SCOPED_TRACE("a folder by its Unix mode alone");
    Sandbox box;
    EXPECT_FALSE(files.Unzip(Archive("cases/unix_folder_mode.zip"), box.path("d")));
    EXPECT_TRUE(std::filesystem::is_directory(box.fsPath("d/udir")));
    EXPECT_EQ(ReadBytes(box.path("d/udir/f.txt")), "f");
  }
  {
    SCOPED_TRACE("a maker that records no permissions gives a read-only file");
    Sandbox box;
    EXPECT_FALSE(files.Unzip(Archive("cases/other_maker.zip"), box.path("d")));
    EXPECT_EQ(ReadBytes(box.path("d/atari.txt")), "a");
    EXPECT_FALSE(IsWritable(box.path("d/atari.txt")));
  }
  {
    SCOPED_TRACE("a symbolic link entry becomes a plain file holding its target's name");
    Sandbox box;
    EXPECT_FALSE(files.Unzip(Archive("cases/symlink.zip"), box.path("d")));
    EXPECT_FALSE(std::filesystem::is_symlink(box.fsPath("d/link")));
    EXPECT_EQ(ReadBytes(box.path("d/link")), "target.txt");
  }
  {
    SCOPED_TRACE("\".\" and \"..\" parts that stay inside");
    Sandbox box;
    EXPECT_FALSE(files.Unzip(Archive("cases/dot_parts.zip"), box.path("d")));
    EXPECT_EQ(box.listing(), (std::vector<std::string>{"d", "d/a", "d/a/b.txt", "d/c.txt"}));
  }
}

TEST(Unzip, AMissingArchiveCreatesNothing) {
  Sandbox box;
  MaybeError error = files.Unzip(box.path("missing.zip"), box.path("dest"));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->message().starts_with("open " + box.path("missing.zip") + ": ")) << error->message();
  EXPECT_TRUE(box.listing().empty());
}

// Each hostile archive holds "ok.txt" and then the entry that must be refused: the error names that
// entry, and nothing lands outside the destination. What is refused before writing leaves nothing at
// all, not even the destination; damage found in an entry's data leaves what came before it.
TEST(Unzip, RefusesHostileArchives) {
  JsonObject all = manifest();
  ASSERT_TRUE(all["hostile"].isArray());
  for (const JsonValue& item : *all["hostile"].asArray()) {
    const JsonObject& c = *item.asObject();
    const std::string archive = *c.at("archive").asString();
    SCOPED_TRACE(archive);
    Sandbox box;
    const MaybeError error = files.Unzip(Archive(archive), box.path("dest"));
    ASSERT_TRUE(error);
    EXPECT_NE(error->message().find(*c.at("why").asString()), std::string::npos) << error->message();
    if (*c.at("names_entry").asBool()) {
      const std::string quoted = *c.at("entry_quoted").asString();
      EXPECT_NE(error->message().find(quoted), std::string::npos) << error->message() << " lacks " << quoted;
    }
    for (const JsonValue& written : *c.at("written").asArray()) {
      EXPECT_EQ(ReadBytes(box.path("dest/" + *written.asString())), "fine\n");
    }
    if (c.at("written").asArray()->empty()) {
      EXPECT_EQ(box.listing(), std::vector<std::string>{});
    }
    for (const std::string& path : box.listing()) {
      EXPECT_TRUE(path == "dest" || path.starts_with("dest/")) << path << " is outside the destination";
      // A refused name leaves nothing of its own; damaged data may leave its partly written file.
      EXPECT_TRUE(path == "dest" || path == "dest/ok.txt" || path.starts_with("dest/data")) << path;
    }
  }
}

// Everything under the sandbox: each folder, and each file with whether it may be written and its bytes.
std::map<std::string, std::string> snapshot(const Sandbox& box) {
  std::map<std::string, std::string> all;
  for (const std::string& path : box.listing()) {
    all[path] = std::filesystem::is_directory(box.fsPath(path))
                    ? "folder"
                    : (IsWritable(box.path(path)) ? "rw " : "ro ") + ReadBytes(box.path(path));
  }
  return all;
}

struct Outcome {
  std::string error;  // with the sandbox's own path as "<box>"
  std::map<std::string, std::string> tree;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "error \"" << o.error << "\", " << o.tree.size() << " paths:";
  for (const auto& [path, what] : o.tree) *out << "\n  " << path << ": " << what.substr(0, 40);
}

// Unzips `archive` into "first", lets `meddle` change what that left, then unpacks the archive again into
// `second`: with UnzipAgain from "first" when `again`, else with a second Unzip.
Outcome unpackTwice(const std::string& archive, const std::string& second, bool again,
                    const std::function<void(const Sandbox&)>& meddle = {}) {
  Sandbox box;
  files.Unzip(archive, box.path("first"));  // damaged archives fail here too, part-way
  if (meddle) meddle(box);
  const MaybeError error = again ? files.UnzipAgain(archive, box.path("first"), box.path(second))
                                 : files.Unzip(archive, box.path(second));
  Outcome outcome{error ? error->message() : "", snapshot(box)};
  // The sandbox's path as paths inside it are written, separator included.
  const std::string root = box.path("x").substr(0, box.path("x").size() - 1);
  for (size_t at; (at = outcome.error.find(root)) != std::string::npos;) outcome.error.replace(at, root.size(), "<box>/");
  return outcome;
}

std::vector<std::string> archivesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(testing::Fs(Archive(folder)))) {
    found.push_back(folder + "/" + utils::Utf8Path(entry.path().filename()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The second copy of a runtime is made with UnzipAgain: whatever the archive, it must leave exactly what a
// second Unzip leaves (files, bytes, read-only files, folders) and fail, if it fails, with the same text.
TEST(UnzipAgain, LeavesWhatASecondUnzipLeaves) {
  std::vector<std::pair<std::string, std::string>> runs;
  for (const char* folder : {"tools", "hostile", "cases"}) {
    for (const std::string& archive : archivesIn(folder)) runs.emplace_back(archive, "second");
  }
  // Into a folder inside the first copy, as the runtime's second copy lies inside the agent's folder.
  for (const std::string& archive : archivesIn("cases")) runs.emplace_back(archive, "first/lib");
  for (const auto& [archive, second] : runs) {
    SCOPED_TRACE(archive + " into " + second);
    EXPECT_EQ(unpackTwice(Archive(archive), second, true), unpackTwice(Archive(archive), second, false));
  }
}

// What the first copy holds is checked, not trusted: a file changed, cut, grown or gone there is
// inflated from the archive again. big.bin spans several pieces, so part of it is written before its
// change shows.
TEST(UnzipAgain, InflatesWhatTheFirstCopyNoLongerHolds) {
  const auto eachFile = [](const std::function<void(const std::filesystem::path&)>& change) {
    return [change](const Sandbox& box) {
      std::vector<std::filesystem::path> found;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(box.fsPath("first"))) {
        if (entry.is_regular_file()) found.push_back(entry.path());
      }
      for (const auto& path : found) change(path);
    };
  };
  const auto rewrite = [](const std::filesystem::path& path, const std::function<void(std::string&)>& edit) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::string bytes = ReadBytes(utils::Utf8Path(path));
    edit(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  const std::pair<const char*, std::function<void(const Sandbox&)>> meddlings[] = {
      {"last byte changed", eachFile([&](const auto& p) { rewrite(p, [](std::string& b) { if (!b.empty()) b.back() ^= 1; }); })},
      {"cut short", eachFile([&](const auto& p) { rewrite(p, [](std::string& b) { if (!b.empty()) b.pop_back(); }); })},
      {"grown", eachFile([&](const auto& p) { rewrite(p, [](std::string& b) { b += "more"; }); })},
      {"each file a folder", eachFile([](const auto& p) {
         std::filesystem::permissions(p, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       })},
      {"the first copy gone", [](const Sandbox& box) { testing::RemoveTree(box.fsPath("first")); }},
  };
  for (const auto& [name, meddle] : meddlings) {
    SCOPED_TRACE(name);
    const Outcome again = unpackTwice(Archive("tools/infozip.zip"), "second", true, meddle);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again, unpackTwice(Archive("tools/infozip.zip"), "second", false, meddle));
  }
}

TEST(VerifyMD5, ComparesTheLowerCaseDigestExactlyAndLogsIt) {
  const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";
  struct Case {
    const char* name;
    std::string expected;
    bool result;
  };
  const Case cases[] = {
      {"the digest of no bytes", empty, true},
      {"upper case", "D41D8CD98F00B204E9800998ECF8427E", false},
      {"a trailing blank", empty + " ", false},
      {"one digit short", empty.substr(1), false},
      {"empty", "", false},
  };
  Sandbox box;
  WriteBytes(box.path("empty.bin"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedLogLines log;
    EXPECT_EQ(files.VerifyMD5(box.path("empty.bin"), c.expected), c.result);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] File MD5: " + empty});
  }
}

TEST(VerifyMD5, ReportsAFileThatCannotBeOpenedOnInfoLog) {
  Sandbox box;
  SharedLogLines log;
  EXPECT_FALSE(files.VerifyMD5(box.path("missing.bin"), "d41d8cd98f00b204e9800998ecf8427e"));
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[INFO] Error opening file for MD5 verification: open " + box.path("missing.bin") +
                                   ": "))
      << lines[0];
}

TEST(VerifyMD5, DigestsALargeFile) {
  Sandbox box;
  std::string data(5 * 1024 * 1024 + 3, 'a');
  for (size_t i = 0; i < data.size(); i += 4093) data[i] = static_cast<char>(i);
  WriteBytes(box.path("big.bin"), data);
  SharedLogLines log;
  EXPECT_TRUE(files.VerifyMD5(box.path("big.bin"), md5Of(data)));
}

TEST(WriteJSON, ReplacesThePreviousFileWhole) {
  Sandbox box;
  ASSERT_FALSE(files.WriteJSON(box.path("new/folder/a.json"), JsonObject{{"old", 1}, {"gone", true}}));
  MakeReadOnly(box.path("new/folder/a.json"));
  ASSERT_FALSE(files.WriteJSON(box.path("new/folder/a.json"), JsonObject{{"old", 2}}));
  EXPECT_EQ(ReadBytes(box.path("new/folder/a.json")), "{\n  \"old\": 2\n}\n");
  EXPECT_EQ(box.listing(), (std::vector<std::string>{"new", "new/folder", "new/folder/a.json"}));
}

TEST(WriteJSON, FailsWithItsTextsAndKeepsThePreviousFile) {
  Sandbox box;
  WriteBytes(box.path("a.json"), "{\"previous\": true}\n");
  WriteBytes(box.path("file"), "x");
  std::filesystem::create_directories(box.fsPath("folder.json"));
  struct Case {
    const char* name;
    std::string path;
    JsonValue value;
    std::string error;
  };
  const Case cases[] = {
      {"a parent that is a file", box.path("file/a.json"), JsonObject{},
       "failed to create directories: mkdir " + box.path("file") + ": not a directory"},
      {"a value that cannot be encoded", box.path("a.json"), JsonObject{{"n", std::nan("")}},
       "failed to encode JSON: json: unsupported value: NaN"},
      {"a folder in the file's place", box.path("folder.json"), JsonObject{}, "failed to create file: rename "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaybeError error = files.WriteJSON(c.path, c.value);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().starts_with(c.error)) << error->message();
  }
  EXPECT_EQ(ReadBytes(box.path("a.json")), "{\"previous\": true}\n");
  EXPECT_EQ(box.listing(), (std::vector<std::string>{"a.json", "file", "folder.json"}));
}

TEST(RemoveAll, RemovesATreeWithReadOnlyFilesAndCountsAMissingPathAsRemoved) {
  Sandbox box;
  WriteBytes(box.path("tree/a/b/file.txt"), "x");
  WriteBytes(box.path("tree/ro.txt"), "x");
  MakeReadOnly(box.path("tree/ro.txt"));
  EXPECT_FALSE(RemoveAll(box.path("tree")));
  EXPECT_TRUE(box.listing().empty());
  EXPECT_FALSE(RemoveAll(box.path("tree")));
}

#ifndef _WIN32
// Under Wine the same is shown end to end with a link planted in the prefix (download_stage_test.py).
TEST(RemoveAll, RemovesLinksWithoutFollowingThem) {
  Sandbox box;
  WriteBytes(box.path("sentinel/keep.txt"), "keep");
  WriteBytes(box.path("inner-sentinel/keep.txt"), "keep");
  std::filesystem::create_directory_symlink(box.fsPath("sentinel"), box.fsPath("top-link"));
  std::filesystem::create_directories(box.fsPath("tree"));
  std::filesystem::create_directory_symlink(box.fsPath("inner-sentinel"), box.fsPath("tree/inner-link"));
  EXPECT_FALSE(RemoveAll(box.path("top-link")));
  EXPECT_FALSE(RemoveAll(box.path("tree")));
  EXPECT_EQ(box.listing(), (std::vector<std::string>{"inner-sentinel", "inner-sentinel/keep.txt", "sentinel",
                                                     "sentinel/keep.txt"}));
}
#endif

TEST(CreateAdminOnlyDir, CreatesAFreshFolderAndRefusesAnExistingOne) {
  Sandbox box;
  EXPECT_FALSE(CreateAdminOnlyDir(box.path("parent/fresh")));
  EXPECT_TRUE(std::filesystem::is_directory(box.fsPath("parent/fresh")));
  WriteBytes(box.path("file"), "x");
  for (const char* existing : {"parent/fresh", "file"}) {
    SCOPED_TRACE(existing);
    MaybeError error = CreateAdminOnlyDir(box.path(existing));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().starts_with("mkdir " + box.path(existing) + ": ")) << error->message();
  }
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(box.fsPath("parent/fresh")).permissions(), std::filesystem::perms::owner_all);
#endif
}

}  // namespace
}  // namespace vantor::utils
