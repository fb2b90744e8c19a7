#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "utils/logging/logger.h"

namespace vantor::utils {
namespace {

namespace fs = std::filesystem;

// Runs the test in a fresh working folder, where OpenLogFile creates installation.log.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    folder_ = fs::temp_directory_path() / ("logger-win-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path previous_, folder_;
};

TEST_F(LogFileTest, LinesOfLoggersWritingAtOnceStayWhole) {
  std::ofstream(folder_ / "installation.log", std::ios::binary) << "earlier line\n";
  std::vector<std::string> lines;
  {
    Result<std::unique_ptr<LogSink>> file = OpenLogFile();
    ASSERT_TRUE(file) << file.error().message();
    // Three loggers over the one file, as the shared ones are: each serialises only its own lines.
    Logger info("[INFO] ", {file->get()}), error("[ERROR] ", {file->get()}), debug("[DEBUG] ", {file->get()});
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (Logger* logger : {&info, &error, &debug}) {
      for (char fill : {'a', 'b'}) {
        threads.emplace_back([logger, fill] {
          for (int i = 0; i < kLines; ++i) logger->Printf("%c%04d %s", fill, i, std::string(3000, fill).c_str());
        });
      }
    }
    for (std::thread& t : threads) t.join();
  }
  std::ifstream in(folder_ / "installation.log", std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  ASSERT_EQ(lines.size(), 1u + 3 * 2 * 300);
  EXPECT_EQ(lines[0], "earlier line");
  int counts[3][2] = {};
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const size_t bracket = line.find("] ");
    ASSERT_NE(bracket, std::string::npos) << line.substr(0, 80);
    const std::string prefix = line.substr(0, bracket + 2);
    const int which = prefix == "[INFO] " ? 0 : prefix == "[ERROR] " ? 1 : prefix == "[DEBUG] " ? 2 : -1;
    ASSERT_NE(which, -1) << line.substr(0, 80);
    const std::string message = line.substr(bracket + 2 + 20);
    ASSERT_EQ(message.size(), 5u + 1 + 3000) << line.substr(0, 80);
    const char fill = message[0];
    ASSERT_TRUE(fill == 'a' || fill == 'b');
    ASSERT_EQ(message.substr(6), std::string(3000, fill)) << "a line was torn: " << line.substr(0, 80);
    ++counts[which][fill - 'a'];
  }
  for (auto& logger : counts) {
    EXPECT_EQ(logger[0], 300);
    EXPECT_EQ(logger[1], 300);
  }
}

}  // namespace
}  // namespace vantor::utils
