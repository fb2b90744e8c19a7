#include "utils/logging/logger.h"

#include <gtest/gtest.h>

#include "utils/text/key_mask.h"

namespace vantor::utils {
namespace {

class MemorySink : public LogSink {
 public:
  void Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
  }
  std::vector<std::string> writes;
};

TEST(FormatLogLine, PutsPrefixDateTimeAndOneNewline) {
  const LocalTime t{2025, 3, 4, 9, 5, 7};
  struct Case {
    const char* name;
    const char* prefix;
    const char* message;
    const char* want;
  };
  const Case cases[] = {
      {"info line", "[INFO] ", "Installation completed successfully",
       "[INFO] 2025/03/04 09:05:07 Installation completed successfully\n"},
      {"message with its own newline", "[ERROR] ", "boom\n", "[ERROR] 2025/03/04 09:05:07 boom\n"},
      {"empty message", "[DEBUG] ", "", "[DEBUG] 2025/03/04 09:05:07 \n"},
      {"default logger has no prefix", "", "Failed to open log file: x",
       "2025/03/04 09:05:07 Failed to open log file: x\n"},
      {"inner newlines stay", "[Auth] ", "a\nb", "[Auth] 2025/03/04 09:05:07 a\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatLogLine(c.prefix, t, c.message), c.want);
  }
  EXPECT_EQ(FormatLogLine("", {2026, 12, 31, 23, 59, 59}, "x"), "2026/12/31 23:59:59 x\n");
}

TEST(Logger, WritesEachLineOnceToEveryTargetInOrder) {
  MemorySink console, file;
  Logger logger("[INFO] ", {&console, &file});
  logger.Printf("Request URL: %s%s", "https://example.test", "/path");
  logger.Print("second\n");
  ASSERT_EQ(console.writes.size(), 2u);
  ASSERT_EQ(file.writes, console.writes);
  EXPECT_TRUE(console.writes[0].starts_with("[INFO] "));
  EXPECT_TRUE(console.writes[0].ends_with(" Request URL: https://example.test/path\n"));
  EXPECT_TRUE(console.writes[1].ends_with(" second\n"));
  EXPECT_EQ(console.writes[0].size(), std::string("[INFO] 2025/03/04 09:05:07 Request URL: https://example.test/path\n").size());
}

TEST(Logger, NeverWritesARegisteredSecret) {
  RegisterSecret("LOGGERSECRET-42");
  MemorySink sink;
  Logger logger("[INFO] ", {&sink});
  logger.Printf("reply: %s", "{\"ikey\":\"LOGGERSECRET-42\",\"message\":\"bad key LOGGERSECRET-42\"}");
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_TRUE(sink.writes[0].ends_with(" reply: {\"ikey\":\"LOGG********\",\"message\":\"bad key LOGG********\"}\n"))
      << sink.writes[0];
}

TEST(LogFileRefusal, RefusesLinksOfEveryKind) {
  struct Case {
    const char* name;
    std::uint32_t attributes;
    std::uint32_t links;
    const char* want;  // nullptr: may be written
  };
  const Case cases[] = {
      {"a plain file", 0x20, 1, nullptr},
      {"a new empty file", 0x80, 1, nullptr},
      {"a read-only or hidden file is still a file of its own", 0x01 | 0x02, 1, nullptr},
      {"a symbolic link to a file", 0x20 | 0x400, 1, "it is a link (a reparse point); refusing to write through it"},
      {"a link to a folder or a junction", 0x10 | 0x400, 1,
       "it is a link (a reparse point); refusing to write through it"},
      {"a hard link to another file", 0x20, 2, "it has 2 hard links; refusing to write through a link"},
      {"a folder", 0x10, 1, "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MaybeError refusal = LogFileRefusal(c.attributes, c.links);
    EXPECT_EQ(refusal ? std::optional<std::string>(refusal->message()) : std::nullopt,
              c.want ? std::optional<std::string>(c.want) : std::nullopt);
  }
}

TEST(SharedLoggers, WriteTheirPrefixesToTheFileTarget) {
  MemorySink file;
  InitSharedLoggers(&file);
  InfoLog().Print("i");
  ErrorLog().Printf("e %d", 7);
  DebugLog().Print("d");
  InitSharedLoggers(nullptr);
  ASSERT_EQ(file.writes.size(), 3u);
  EXPECT_TRUE(file.writes[0].starts_with("[INFO] ") && file.writes[0].ends_with(" i\n"));
  EXPECT_TRUE(file.writes[1].starts_with("[ERROR] ") && file.writes[1].ends_with(" e 7\n"));
  EXPECT_TRUE(file.writes[2].starts_with("[DEBUG] ") && file.writes[2].ends_with(" d\n"));
}

}  // namespace
}  // namespace vantor::utils
