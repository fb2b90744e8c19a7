#include "main/webview/window_layout.h"

#include "utils/files/path.h"
#include "utils/logging/logger.h"
#include "utils/text/text.h"

namespace vantor::webview {
namespace {

int scale(int value, unsigned dpi) {
  return static_cast<int>((static_cast<long long>(value) * dpi + 48) / 96);
}

}  // namespace

Size WindowSizeForDpi(unsigned dpi) {
  if (dpi == 0) dpi = 96;
  return {scale(kWindowWidth, dpi), scale(kWindowHeight, dpi)};
}

Point CentredOrigin(const Rect& workArea, Size size) {
  const int spareWidth = (workArea.right - workArea.left) - size.width;
  const int spareHeight = (workArea.bottom - workArea.top) - size.height;
  return {workArea.left + (spareWidth > 0 ? spareWidth / 2 : 0), workArea.top + (spareHeight > 0 ? spareHeight / 2 : 0)};
}

TitleBarColours CustomThemeColours(bool active) {
  TitleBarColours colours;
  if (active) colours.caption = kTitleBarBlue;
  return colours;
}

bool CustomThemeApplies(std::uint32_t windowsBuild, bool highContrast) {
  return windowsBuild >= 17763 && !highContrast;
}

std::optional<std::uint32_t> DarkModeAttribute(std::uint32_t windowsBuild) {
  if (windowsBuild >= 18985) return 20;
  if (windowsBuild >= 17763) return 19;
  return std::nullopt;
}

bool SystemUsesDarkTheme(std::optional<std::uint32_t> appsUseLightTheme) {
  return appsUseLightTheme.has_value() && *appsUseLightTheme == 0;
}

std::string UserDataFolder(std::string_view roamingAppData, std::string_view executablePath) {
  const size_t slash = executablePath.find_last_of("\\/");
  const std::string_view fileName = slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
  return utils::JoinPath({roamingAppData, fileName});
}

void WriteShellLog(ShellLogLevel level, const std::string& line) {
  if (level < kShellLogThreshold) return;
  // Shell lines may carry what the page or the runtime handed over (an address, a message).
  utils::Logger& log = level >= ShellLogLevel::Warning ? utils::ErrorLog() : utils::InfoLog();
  log.Print(utils::EscapeForLine(line));
}

}  // namespace vantor::webview
