// Captures what the shared loggers write during a test, as "<prefix><message>" per line: the date and
// time are dropped, and so is the newline that ends the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/logger.h"

namespace vantor::testing {

class LogCapture : public utils::LogSink {
 public:
  LogCapture() { utils::InitSharedLoggers(this); }
  ~LogCapture() override { utils::InitSharedLoggers(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Write(std::string_view line) override { lines_.emplace_back(line); }

  // The lines so far, e.g. "[ERROR] Command error output: ".
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : lines_) {
      const size_t prefixEnd = line.find("] ") + 2;
      // "yyyy/mm/dd hh:mm:ss " follows the prefix.
      std::string message = line.substr(prefixEnd + 20);
      if (!message.empty() && message.back() == '\n') message.pop_back();
      lines.push_back(line.substr(0, prefixEnd) + message);
    }
    return lines;
  }

  void Clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace vantor::testing
