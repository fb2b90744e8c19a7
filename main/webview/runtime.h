// Finding the WebView2 runtime the window needs: its version from the runtime's EdgeUpdate registration,
// the decision whether it can be used, and the question put to the user when it cannot. Portable: the
// registry is read by runtime_win.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::webview {

// A runtime version: four decimal parts, compared numerically part by part.
struct Version {
  std::array<std::uint32_t, 4> parts{};

  friend auto operator<=>(const Version&, const Version&) = default;
};

// Parses "a.b.c.d": exactly four parts of one to nine decimal digits each, nothing else (no blanks, no
// signs). Nothing for any other text.
std::optional<Version> ParseVersion(std::string_view text);

// The oldest runtime the page is built for.
inline constexpr std::string_view kMinimumRuntimeVersion = "94.0.992.31";

// What one EdgeUpdate registration of the runtime holds; a value that was absent or not a text is
// nothing.
struct RuntimeRegistration {
  // "pv" of the client key: the installed version.
  std::optional<std::string> pv;
  // "location" of the client key: the runtime's Application folder, holding one folder per version.
  std::optional<std::string> location;
  // "EBWebView" of the client-state key: the installed version's own folder.
  std::optional<std::string> ebWebView;
};

enum class RuntimeState {
  Usable,   // installed per machine, recent enough, with a folder to load it from
  Missing,  // not installed per machine (a per-user runtime alone counts as missing)
  TooOld,   // installed per machine, older than kMinimumRuntimeVersion
};

struct RuntimeDecision {
  RuntimeState state = RuntimeState::Missing;
  // The per-machine version as registered, when one is.
  std::string version;
  // Usable only: the full path of the runtime's embedded browser DLL.
  std::string clientDll;
  // A per-user runtime is registered but was not used: its DLL lives in a folder the unelevated user
  // can write, and this elevated process must never load it.
  bool perUserIgnored = false;
};

// Decides from the per-machine registration (the 32-bit registry view under HKEY_LOCAL_MACHINE) and
// the per-user one. A "pv" that is absent, empty, not a version or 0.0.0.0 means not installed. The DLL
// is <location>\<pv>\EBWebView\x64\EmbeddedBrowserWebView.dll, or, without a location, the same below
// the client-state folder; a registration without an absolute local folder counts as missing.
RuntimeDecision DecideRuntime(const RuntimeRegistration& perMachine, const RuntimeRegistration& perUser);

// The question for a runtime that is missing or too old (nothing for a usable one).
std::optional<std::string> RuntimeQuestion(RuntimeState state);

// Caption of the question, which has the buttons OK and Cancel.
inline constexpr std::string_view kRuntimeQuestionCaption = "Missing Requirements";
// The run's error when the user does not accept the installation.
inline constexpr std::string_view kRuntimeNotInstalled = "WebView2 runtime not installed";
// What the user is told when the runtime's installation failed, with the caption kErrorCaption.
inline constexpr std::string_view kRuntimeInstallFailed = "The runtime failed to install correctly. Please try again.";
inline constexpr std::string_view kErrorCaption = "Error";

}  // namespace vantor::webview
