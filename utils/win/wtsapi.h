// The Remote Desktop Services session queries, loaded at run time from System32 (wtsapi32.dll is not a
// KnownDLL, so importing it would let a DLL planted beside the installer be loaded instead), and the
// owner of the memory they hand out.
#pragma once

#include <windows.h>
#include <wtsapi32.h>

#include "utils/win/unique.h"

namespace vantor::win {

// The session functions the installer calls; all null when wtsapi32.dll could not be loaded or lacks one.
struct WtsApi {
  decltype(&::WTSQuerySessionInformationW) QuerySessionInformation = nullptr;
  decltype(&::WTSFreeMemory) FreeMemory = nullptr;
  HMODULE module = nullptr;

  bool loaded() const { return module != nullptr; }
};

// The session functions that `module` exports. When it lacks either: all null, and the module is freed;
// else the module stays loaded for the life of the process.
WtsApi BindWtsApi(UniqueModule module);

// The process-wide session functions, wtsapi32.dll loaded from System32 on first use and kept until the
// process ends.
const WtsApi& Wts();

// A text that a session query handed out, freed with WTSFreeMemory.
struct WtsTextTraits {
  using Handle = LPWSTR;
  static LPWSTR invalid() { return nullptr; }
  static void close(LPWSTR text) { Wts().FreeMemory(text); }
};
using UniqueWtsText = Unique<WtsTextTraits>;

}  // namespace vantor::win
