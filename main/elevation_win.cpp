#include "main/elevation_win.h"

#include "main/elevation.h"

#include <windows.h>
#include <shellapi.h>

#include "utils/win/text.h"
#include "utils/win/this_program.h"
#include "utils/win/unique.h"

namespace vantor::app {
namespace {

// GetCurrentProcessToken() is an inline function newer headers define; its value is fixed. Windows 7
// refuses it as an invalid handle, and isAdmin then opens the token.
HANDLE currentProcessToken() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)); }

std::wstring workingFolder() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, folder.data());
  folder.resize(length < size ? length : 0);
  return folder;
}

TokenElevationAnswer askElevation(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD returned = 0;
  TokenElevationAnswer answer;
  answer.succeeded = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned) != 0;
  answer.lastError = answer.succeeded ? 0 : GetLastError();
  answer.returnedBytes = returned;
  answer.tokenIsElevated = elevation.TokenIsElevated;
  return answer;
}

bool usable(HANDLE stream) {
  return stream != nullptr && stream != INVALID_HANDLE_VALUE && GetFileType(stream) != FILE_TYPE_UNKNOWN;
}

void useConsoleOutput(DWORD stream) {
  win::UniqueFile console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  // The standard handle keeps the console open for the rest of the process.
  if (console) SetStdHandle(stream, console.release());
}

}  // namespace

bool isAdmin() {
  return DecideElevated([] { return askElevation(currentProcessToken()); },
                        []() -> std::optional<TokenElevationAnswer> {
                          win::UniqueHandle token;
                          if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::nullopt;
                          return askElevation(token.get());
                        });
}

utils::MaybeError runElevated(const std::string& parameters) {
  const std::wstring file = win::ThisProgramPath();
  const std::wstring folder = workingFolder();
  const std::wstring wideParameters = win::Utf8ToWide(parameters);
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"runas", file.c_str(), wideParameters.c_str(), folder.c_str(), SW_SHOW);
  const INT_PTR code = reinterpret_cast<INT_PTR>(result);
  if (code > 32) return std::nullopt;
  const DWORD lastError = GetLastError();
  // ShellExecuteW does not set the last error on every path; its own code is better than "success".
  if (lastError == ERROR_SUCCESS) return utils::Error("ShellExecuteW failed with code " + std::to_string(code));
  return win::SystemError(lastError);
}

void handleConsoleWindow() {
  HWND console = GetConsoleWindow();
  if (console == nullptr) return;
  DWORD owner = 0;
  GetWindowThreadProcessId(console, &owner);
  if (owner == GetCurrentProcessId()) ShowWindowAsync(console, SW_HIDE);
}

void attachParentConsole() {
  const bool stdoutUsable = usable(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool stderrUsable = usable(GetStdHandle(STD_ERROR_HANDLE));
  if (stdoutUsable && stderrUsable) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!stdoutUsable) useConsoleOutput(STD_OUTPUT_HANDLE);
  if (!stderrUsable) useConsoleOutput(STD_ERROR_HANDLE);
}

std::vector<std::string> commandLineArguments() {
  int count = 0;
  const win::UniqueLocalArguments list(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> args;
  if (!list) return args;
  for (int i = 0; i < count; ++i) args.push_back(win::WideToUtf8(list.get()[i]));
  return args;
}

}  // namespace vantor::app
