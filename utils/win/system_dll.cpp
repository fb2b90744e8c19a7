#include "utils/win/system_dll.h"

#include <string>

#include "utils/win/text.h"

namespace vantor::win {
namespace {

// Not in Windows 7's kernel32 before KB2533623, so it is looked up rather than imported: a missing
// import would stop the program from starting at all.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFn setDefaultDllDirectories() {
  SetDefaultDllDirectoriesFn fn = nullptr;
  BindExport(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories", fn);
  return fn;
}

}  // namespace

DllSearchCalls SystemDllSearchCalls() {
  DllSearchCalls calls;
  if (SetDefaultDllDirectoriesFn set = setDefaultDllDirectories()) calls.setDefaultDllDirectories = set;
  calls.setDllDirectory = SetDllDirectoryW;
  return calls;
}

utils::MaybeError RestrictDllSearchToSystem32(const DllSearchCalls& calls) {
  // A failure here would leave the application's folder in the search path without a word; the
  // program stops instead.
  if (calls.setDefaultDllDirectories && !calls.setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return SystemError(GetLastError(), "SetDefaultDllDirectories: ");
  }
  // Also drops the working folder from the legacy search order where the call above is unavailable.
  if (!calls.setDllDirectory(L"")) return SystemError(GetLastError(), "SetDllDirectoryW: ");
  return std::nullopt;
}

UniqueModule LoadSystemLibrary(const wchar_t* name) {
  if (setDefaultDllDirectories() != nullptr) {
    return UniqueModule(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  }
  // Without the search flags, name the file by its full System32 path instead.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return UniqueModule();
  std::wstring path(folder, length);
  path += L'\\';
  path += name;
  return UniqueModule(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace vantor::win
