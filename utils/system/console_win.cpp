#include <windows.h>

#include "utils/system/console.h"
#include "utils/text/key_mask.h"
#include "utils/win/text.h"

namespace vantor::utils {
namespace {

void writeTo(DWORD stream, std::string_view raw) {
  const std::string text = Redact(raw);
  // Looked up at every write: the entry point may attach to the parent's console after start-up.
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16; UTF-8 bytes written raw would come out in the console's code page.
    const std::wstring wide = win::Utf8ToWide(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

void WriteStdout(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }

void WriteStderr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

}  // namespace vantor::utils
