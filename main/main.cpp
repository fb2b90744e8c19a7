// VantorInstaller.exe: start-up, then the entry logic with the real system behind it.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "main/elevation_win.h"
#include "main/entry.h"
#include "main/webview/gui_mode.h"
#include "src/agent_authentication/agent_authentication.h"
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

// Seam for the window's installation: until the installation pipeline is built it refuses plainly, and
// the page shows its failure alert.
bool windowInstallPlaceholder(const std::string&, const std::string&, const std::function<void(const std::string&)>&) {
  utils::ErrorLog().Print("Installation failed: the installation pipeline is not available in this build yet");
  return false;
}

// Seam for the folder the WebView2 runtime's installer is downloaded into: until the file operations that
// create a folder afresh for administrators only are built, it refuses, and the runtime is not installed.
utils::MaybeError freshAdminFolderPlaceholder(const std::string& folder) {
  return utils::Error("cannot create " + folder + " for administrators only: not available in this build yet");
}

std::optional<std::string> runGUIMode() {
  webview::GUIModeHost host;
  host.handler.authenticate = [](const std::string& key, const std::string& agentType) {
    return agent_authentication::NewAgentAuthentication(key, agentType).Authenticate();
  };
  host.handler.install = windowInstallPlaceholder;
  // Ends at once: std::exit would run static destructors while page calls are still running.
  host.handler.exitProcess = [](int status) { TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status)); };
  host.handler.writeStdout = utils::WriteStdout;
  host.prepareDownloadFolder = freshAdminFolderPlaceholder;
  return webview::RunGUIMode(std::move(host));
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
  host.runGUIMode = runGUIMode;
  host.writeStdout = utils::WriteStdout;
  host.writeStderr = utils::WriteStderr;
  host.defaultLog = [](std::string_view line) { utils::DefaultLog().Print(line); };
  const int status = app::Run(args, host);
  if (args.size() < 2) {
    // The window can be closed while a page call still runs on its own thread (an installation, say).
    // Returning from main would run static destructors, the loggers' among them, under that thread;
    // every line is already written, so end here instead.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  }
  return status;
}
