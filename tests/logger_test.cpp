#include "utils/logger.h"

#include <gtest/gtest.h>

#include <thread>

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

TEST(Logger, KeepsLinesWholeUnderConcurrentUse) {
  MemorySink sink;
  Logger logger("[DEBUG] ", {&sink});
  const std::string payload(200, 'x');
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) logger.Print(payload);
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(sink.writes.size(), 400u);
  for (const std::string& line : sink.writes) ASSERT_TRUE(line.ends_with(payload + "\n"));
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
