// Log targets that keep what they are given, for tests of code that logs.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/logging/logger.h"

namespace vantor::testutil {

class MemorySink : public utils::LogSink {
 public:
  void Write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.emplace_back(bytes);
  }

  // Every line written so far, one entry per write, as "[INFO] message": the date and time after the
  // prefix and the final line feed are taken out; a line feed inside the message stays.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : writes_) {
      const size_t bracket = line.find("] ");
      const bool stamped = line.starts_with("[") && bracket != std::string::npos && line.size() >= bracket + 22 &&
                           line[bracket + 6] == '/' && line[bracket + 15] == ':';
      std::string entry = stamped ? line.substr(0, bracket + 1) + " " + line.substr(bracket + 22) : line;
      if (!entry.empty() && entry.back() == '\n') entry.pop_back();
      out.push_back(std::move(entry));
    }
    return out;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> writes_;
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
