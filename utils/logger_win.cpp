#include <windows.h>

#include "utils/logger.h"
#include "utils/win/text.h"
#include "utils/win/unique.h"

namespace vantor::utils {
namespace {

class FileSink : public LogSink {
 public:
  explicit FileSink(win::UniqueFile file) : file_(std::move(file)) {}
  void Write(std::string_view bytes) override {
    DWORD written = 0;
    WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

 private:
  win::UniqueFile file_;
};

}  // namespace

std::unique_ptr<LogSink> OpenLogFile(std::string& error) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write an atomic append at the end, so lines of
  // the three loggers, and of an elevated copy of this process, never overwrite each other.
  win::UniqueFile file(CreateFileW(L"installation.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = "open installation.log: " + win::ErrorMessage(GetLastError());
    return nullptr;
  }
  return std::make_unique<FileSink>(std::move(file));
}

}  // namespace vantor::utils
