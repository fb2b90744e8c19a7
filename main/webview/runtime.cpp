#include "main/webview/runtime.h"

#include "utils/files/path.h"

namespace vantor::webview {
namespace {

constexpr std::string_view kClientDllBelowVersion = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// A registered version that counts as installed.
std::optional<Version> installedVersion(const RuntimeRegistration& registration) {
  if (!registration.pv) return std::nullopt;
  const std::optional<Version> version = ParseVersion(*registration.pv);
  if (!version || *version == Version{}) return std::nullopt;
  return version;
}

// "C:\..." and nothing that climbs out of it: the folder comes from an administrators-only key, but it
// ends up in a path this elevated process loads code from.
bool isAbsoluteLocalFolder(const std::string& folder) {
  if (folder.size() < 3 || folder[1] != ':' || (folder[2] != '\\' && folder[2] != '/')) return false;
  const char drive = folder[0];
  if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) return false;
  std::string_view rest(folder);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<Version> ParseVersion(std::string_view text) {
  Version version;
  size_t part = 0;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view digits = text.substr(start, end - start);
    if (digits.empty() || digits.size() > 9 || part >= version.parts.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    version.parts[part++] = value;
    if (end == text.size()) break;
    start = end + 1;
  }
  if (part != version.parts.size()) return std::nullopt;
  return version;
}

RuntimeDecision DecideRuntime(const RuntimeRegistration& perMachine, const RuntimeRegistration& perUser) {
  RuntimeDecision decision;
  const std::optional<Version> version = installedVersion(perMachine);
  if (!version) {
    decision.perUserIgnored = installedVersion(perUser).has_value();
    return decision;
  }
  decision.version = *perMachine.pv;
  if (*version < *ParseVersion(kMinimumRuntimeVersion)) {
    decision.state = RuntimeState::TooOld;
    return decision;
  }
  std::string versionFolder;
  if (perMachine.location && isAbsoluteLocalFolder(*perMachine.location)) {
    // The version text is digits and dots only (ParseVersion), so it names exactly one folder.
    versionFolder = utils::JoinPath({*perMachine.location, *perMachine.pv});
  } else if (perMachine.ebWebView && isAbsoluteLocalFolder(*perMachine.ebWebView)) {
    versionFolder = utils::CleanPath(*perMachine.ebWebView);
  } else {
    return decision;
  }
  decision.state = RuntimeState::Usable;
  decision.clientDll = utils::JoinPath({versionFolder, kClientDllBelowVersion});
  return decision;
}

std::optional<std::string> RuntimeQuestion(RuntimeState state) {
  switch (state) {
    case RuntimeState::Missing:
      return "The WebView2 runtime is required. Press Ok to download and install. Note: The installer will "
             "download silently so please wait.";
    case RuntimeState::TooOld:
      return "The WebView2 runtime needs updating. Press Ok to download and install. Note: The installer will "
             "download silently so please wait.";
    case RuntimeState::Usable:
      break;
  }
  return std::nullopt;
}

}  // namespace vantor::webview
