#include <windows.h>

#include "utils/constants.h"
#include "utils/files/path.h"
#include "utils/win/text.h"

namespace vantor::utils {

std::string SystemTempFolder() {
  // The system Windows folder, not a per-user one that terminal-server compatibility may report.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  const std::string windows =
      (length == 0 || length >= MAX_PATH) ? std::string("C:\\Windows") : win::WideToUtf8({folder, length});
  return JoinPath({windows, "Temp"});
}

}  // namespace vantor::utils
