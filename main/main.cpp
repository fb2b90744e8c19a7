// VantorInstaller.exe: start-up, then the entry logic with the real system behind it.
#include <memory>
#include <string>
#include <vector>

#include "main/elevation_win.h"
#include "main/entry.h"
#include "utils/console.h"
#include "utils/constants.h"
#include "utils/logger.h"
#include "utils/win/system_dll.h"

namespace {

using namespace vantor;

// Placeholder until the command-line installation flow is built: it refuses plainly.
int installPlaceholder(const std::string&, const std::string&, bool) {
  utils::ErrorLog().Print("Installation failed: command-line installation is not available in this build yet");
  return 1;
}

// Placeholder until the installer window is built: it refuses plainly.
std::optional<std::string> windowPlaceholder() {
  return std::string("the installer window is not available in this build yet");
}

}  // namespace

int main() {
  win::RestrictDllSearchToSystem32();

  const std::vector<std::string> args = app::commandLineArguments();
  if (args.size() >= 2) app::attachParentConsole();

  utils::InitLayout(utils::BuildLayout(utils::SystemTempFolder()));
  const utils::Result<std::unique_ptr<utils::LogSink>> logFile = utils::OpenLogFile();
  if (!logFile) {
    utils::DefaultLog().Printf("Failed to open log file: %s", logFile.error().message().c_str());
    return 1;
  }
  utils::InitSharedLoggers(logFile->get());

  app::Host host;
  host.isAdmin = app::isAdmin;
  host.handleConsoleWindow = app::handleConsoleWindow;
  host.runElevated = app::runElevated;
  host.install = installPlaceholder;
  host.runGUIMode = windowPlaceholder;
  host.writeStdout = utils::WriteStdout;
  host.writeStderr = utils::WriteStderr;
  host.defaultLog = [](std::string_view line) { utils::DefaultLog().Print(line); };
  return app::Run(args, host);
}
