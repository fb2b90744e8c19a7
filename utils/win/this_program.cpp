#include "utils/win/this_program.h"

#include <windows.h>

namespace vantor::win {

std::wstring ThisProgramPath() {
  // GetModuleFileNameW cuts a path that does not fit and says so only by filling the buffer: grow it
  // until the path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace vantor::win
