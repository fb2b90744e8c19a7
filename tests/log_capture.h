// Log targets that keep what they are given, for tests of code that logs.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "utils/logger.h"

namespace vantor::testutil {

class MemorySink : public utils::LogSink {
 public:
  void Write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += bytes;
  }

  // Everything written so far, one entry per line, with each line's date and time taken out:
  // "[INFO] message". A line that continues a message (after a line feed inside it) stays as it is.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    std::istringstream in(text_);
    for (std::string line; std::getline(in, line);) {
      const size_t bracket = line.find("] ");
      const bool stamped = line.starts_with("[") && bracket != std::string::npos && line.size() >= bracket + 22 &&
                           line[bracket + 6] == '/' && line[bracket + 15] == ':';
      out.push_back(stamped ? line.substr(0, bracket + 1) + " " + line.substr(bracket + 22) : line);
    }
    return out;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Points the shared loggers' file target at a MemorySink for the life of the object.
class LogCapture {
 public:
  LogCapture() { utils::InitSharedLoggers(&sink); }
  ~LogCapture() { utils::InitSharedLoggers(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() { return sink.lines(); }
  void Clear() { sink.clear(); }

  MemorySink sink;
};

}  // namespace vantor::testutil
