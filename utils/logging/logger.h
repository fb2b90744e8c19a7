// Line loggers: the three shared ones (InfoLog, ErrorLog, DebugLog) and object-local ones such as
// "[Auth] ". Every line is "<prefix><yyyy/mm/dd> <hh:mm:ss> <message>\n", handed to each target in one
// write, in target order, with registered secrets redacted (key_mask.h); a logger serialises its own
// lines. Logging never fails towards the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"
#include "utils/text/text.h"

namespace vantor::utils {

// Somewhere a logger's lines go. Write failures are swallowed by the target.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The current local date and time, to the second.
LocalTime CurrentLocalTime();

// One finished log line: prefix, date, time, message, and a newline unless the message ends in one.
std::string FormatLogLine(std::string_view prefix, const LocalTime& time, std::string_view message);

class Logger {
 public:
  // `targets` must outlive the logger.
  Logger(std::string prefix, std::vector<LogSink*> targets);

  // Writes `message` as one line.
  void Print(std::string_view message);

  // Formats like printf and writes the result as one line.
  void Printf(const char* format, ...) VANTOR_PRINTF(2, 3);

 private:
  std::string prefix_;
  std::vector<LogSink*> targets_;
  std::mutex mutex_;
};

// The process's standard output and standard error as log targets.
LogSink& StdoutSink();
LogSink& StderrSink();

// Makes the shared loggers write to their console stream and then to `file` (none: console only).
// Until it is called they write to the console alone. `file` must live as long as the process.
void InitSharedLoggers(LogSink* file);

Logger& InfoLog();   // "[INFO] ", standard output, then the log file
Logger& ErrorLog();  // "[ERROR] ", standard error, then the log file
Logger& DebugLog();  // "[DEBUG] ", standard output, then the log file

// The default logger: no prefix, date and time, standard error only.
Logger& DefaultLog();

// Why an existing log file must not be appended to, given its file attributes and hard-link count:
// the elevated installer appends to "installation.log" in a working folder that an unelevated user may
// write to, so a link planted there (a symbolic link or junction, shown as a reparse point, or a hard
// link to another file) would make it append to a file of that user's choosing. Nothing when it is a
// plain file of its own.
MaybeError LogFileRefusal(std::uint32_t attributes, std::uint32_t linkCount);

// Opens "installation.log" in the working folder for appending, creating it if missing, without
// following a link and refusing one (LogFileRefusal). Errors read "open installation.log: <reason>".
// Windows only (logger_win.cpp).
Result<std::unique_ptr<LogSink>> OpenLogFile();

}  // namespace vantor::utils
