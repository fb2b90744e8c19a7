#include <windows.h>

#include <mutex>

#include "utils/logging/logger.h"
#include "utils/win/text.h"
#include "utils/win/unique.h"

namespace vantor::utils {
namespace {

constexpr const wchar_t* kLogFileName = L"installation.log";

class FileSink : public LogSink {
 public:
  explicit FileSink(win::UniqueFile file) : file_(std::move(file)) {}
  void Write(std::string_view bytes) override {
    // Each logger serialises only its own lines, and the three share this file. An append-only handle
    // makes each write land at the end, but not every implementation of it is atomic between threads
    // (Wine's is not), so lines of different loggers could overwrite each other without this lock.
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD written = 0;
    WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

 private:
  std::mutex mutex_;
  win::UniqueFile file_;
};

Error openError(DWORD code) { return win::SystemError(code, "open installation.log: "); }

}  // namespace

Result<std::unique_ptr<LogSink>> OpenLogFile() {
  // A link that the open below would not see as one (Wine shows a link to a folder only here) is
  // refused before anything is created.
  const DWORD before = GetFileAttributesW(kLogFileName);
  if (before != INVALID_FILE_ATTRIBUTES) {
    if (const MaybeError refusal = LogFileRefusal(before, 1)) return Error::Wrap("open installation.log: ", *refusal);
  }
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write an atomic append at the end, so lines of
  // the three loggers, and of an elevated copy of this process, never overwrite each other.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so that it can be refused.
  win::UniqueFile file(CreateFileW(kLogFileName, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return openError(GetLastError());
  // The handle tells what was really opened, whatever was swapped in since the first look.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return openError(GetLastError());
  if (const MaybeError refusal = LogFileRefusal(info.dwFileAttributes, info.nNumberOfLinks)) {
    return Error::Wrap("open installation.log: ", *refusal);
  }
  return std::unique_ptr<LogSink>(std::make_unique<FileSink>(std::move(file)));
}

}  // namespace vantor::utils
