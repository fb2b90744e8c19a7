#include "main/webview/single_instance_win.h"

#include <shellapi.h>

#include <string>

#include "utils/win/text.h"

namespace vantor::webview {
namespace {

// The program file `process` runs; empty when it cannot be asked.
std::string imagePathOf(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  return win::WideToUtf8(path);
}

bool isElevated(HANDLE process) {
  win::UniqueHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.put())) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

WindowOwner ownerOf(HWND window) {
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  const win::UniqueHandle process(id != 0 ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id) : nullptr);
  if (!process) return {};
  return WindowOwner{imagePathOf(process.get()), isElevated(process.get())};
}

// The first window of `className` whose process is an elevated copy of this program; null when there
// is none. Windows of any other process with that class are passed over.
HWND findTrustedWindow(const std::wstring& className) {
  const std::string ownImagePath = imagePathOf(GetCurrentProcess());
  if (ownImagePath.empty()) return nullptr;
  for (HWND window = FindWindowExW(nullptr, nullptr, className.c_str(), nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, className.c_str(), nullptr)) {
    if (IsTrustedFirstInstance(ownerOf(window), ownImagePath)) return window;
  }
  return nullptr;
}

}  // namespace

InstanceCheck CheckSingleInstance(std::string_view id, const HandOver& handOver) {
  InstanceCheck check;
  const std::wstring name = win::Utf8ToWide(LockName(id));
  check.lock.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
  const DWORD created = GetLastError();
  LockState state = LockState::Acquired;
  if (!check.lock) {
    // A lock that exists but this process may not open is held all the same.
    state = created == ERROR_ACCESS_DENIED ? LockState::HeldElsewhere : LockState::Failed;
  } else if (created == ERROR_ALREADY_EXISTS) {
    state = LockState::HeldElsewhere;
  }
  HWND first = nullptr;
  if (state == LockState::HeldElsewhere) {
    first = findTrustedWindow(win::Utf8ToWide(WindowClassName(id)));
  }
  check.decision = DecideInstance(state, first != nullptr);
  if (check.decision == InstanceDecision::HandOverAndExit) {
    const std::string bytes = EncodeHandOver(handOver);
    COPYDATASTRUCT data{};
    data.dwData = kHandOverTag;
    data.cbData = static_cast<DWORD>(bytes.size());
    data.lpData = const_cast<char*>(bytes.data());
    DWORD_PTR result = 0;
    // A first window that hangs must not hang this process too.
    SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                        5000, &result);
  }
  return check;
}

std::optional<HandOver> ReadHandOver(const COPYDATASTRUCT* data) {
  if (data == nullptr || data->dwData != kHandOverTag || (data->cbData > 0 && data->lpData == nullptr)) {
    return std::nullopt;
  }
  utils::Result<HandOver> handOver =
      DecodeHandOver(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
  if (!handOver) return std::nullopt;
  return std::move(handOver.value());
}

HandOver CurrentHandOver() {
  HandOver handOver;
  int count = 0;
  const win::UniqueLocalArguments list(CommandLineToArgvW(GetCommandLineW(), &count));
  for (int i = 1; list && i < count; ++i) handOver.args.push_back(win::WideToUtf8(list.get()[i]));
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size > 0) {
    std::wstring folder(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, folder.data());
    folder.resize(length < size ? length : 0);
    handOver.workingFolder = win::WideToUtf8(folder);
  }
  return handOver;
}

}  // namespace vantor::webview
