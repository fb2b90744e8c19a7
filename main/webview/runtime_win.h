// Reading the WebView2 runtime's EdgeUpdate registrations from the registry.
#pragma once

#include <windows.h>

#include "main/webview/runtime.h"

namespace vantor::webview {

// The runtime's EdgeUpdate client key and client-state key below SOFTWARE (stable channel).
inline constexpr const wchar_t* kRuntimeClientKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr const wchar_t* kRuntimeClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The registration under `root` in the registry view `view` (KEY_WOW64_32KEY for the per-machine one,
// which 64-bit Windows keeps in the 32-bit view). Values that are missing or not texts stay empty.
RuntimeRegistration ReadRuntimeRegistration(HKEY root, REGSAM view);

// DecideRuntime over the per-machine registration (HKEY_LOCAL_MACHINE, 32-bit view) and the per-user one
// (HKEY_CURRENT_USER).
RuntimeDecision FindInstalledRuntime();

}  // namespace vantor::webview
