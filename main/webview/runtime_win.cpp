#include "main/webview/runtime_win.h"

#include <string>

#include "utils/win/text.h"
#include "utils/win/unique.h"

namespace vantor::webview {
namespace {

std::optional<std::string> readText(HKEY root, REGSAM view, const wchar_t* key, const wchar_t* name) {
  win::UniqueKey opened;
  if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, opened.put()) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(opened.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegQueryValueExW(opened.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // A stored text need not end in a NUL, or may end in several.
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return win::WideToUtf8(value);
}

}  // namespace

RuntimeRegistration ReadRuntimeRegistration(HKEY root, REGSAM view) {
  RuntimeRegistration registration;
  registration.pv = readText(root, view, kRuntimeClientKey, L"pv");
  registration.location = readText(root, view, kRuntimeClientKey, L"location");
  registration.ebWebView = readText(root, view, kRuntimeClientStateKey, L"EBWebView");
  return registration;
}

RuntimeDecision FindInstalledRuntime() {
  return DecideRuntime(ReadRuntimeRegistration(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY),
                       ReadRuntimeRegistration(HKEY_CURRENT_USER, 0));
}

}  // namespace vantor::webview
