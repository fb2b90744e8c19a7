// Loading system DLLs only from System32. An elevated installer is often started from a Downloads
// folder; a DLL planted there must never be loaded in place of Windows' own.
#pragma once

#include "utils/win/unique.h"

namespace vantor::win {

// Removes the application folder and the working folder from this process's DLL search path.
// Call it before the process does anything else. Best effort on Windows 7 without KB2533623.
void RestrictDllSearchToSystem32();

// Loads `name` (e.g. L"winhttp.dll") from the System32 folder only; an empty owner on failure, with
// the thread's last error set.
UniqueModule LoadSystemLibrary(const wchar_t* name);

// Sets `fn` to the function `name` that `module` exports, typed as `fn` is; null when `module` is null
// or exports no such function.
template <typename Fn>
void BindExport(HMODULE module, const char* name, Fn& fn) {
  fn = module != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace vantor::win
