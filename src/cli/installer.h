// The command-line installation: the server's verdict on the key, the replace decision, the pipeline,
// and what the user sees of each outcome.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "src/agent_authentication/agent_authentication.h"
#include "src/agent_install/agent_install.h"
#include "utils/logging/logger.h"

namespace vantor::cli {

// The server and the pipeline, as the installer reaches them.
struct InstallerHost {
  // Authenticates `key` for `agentType` with the provisioning server.
  std::function<agent_authentication::AuthenticationResult(const std::string& key, const std::string& agentType)>
      authenticate;
  // Runs the installation pipeline, reporting each stage through `progress`; true on success.
  std::function<bool(const std::string& key, const std::string& agentType,
                     const agent_install::ProgressCallback& progress)>
      install;
  // Where the "[Installer] " lines go: standard output in the installer.
  utils::LogSink* standardOutput = &utils::StdoutSink();
};

class Installer {
 public:
  Installer(std::string key, std::string feature, bool replace, std::unique_ptr<utils::Logger> logger,
            InstallerHost host);

  // Asks the server about the key; true when the installation may go on. Logs why it may not.
  bool handleAuthentication();
  // Runs the pipeline, printing each stage on the installer's own logger; its result unchanged.
  bool handleInstallation();

 private:
  std::string key_;
  std::string feature_;
  bool replace_;
  // "[Installer] ", standard output only.
  std::unique_ptr<utils::Logger> logger_;
  InstallerHost host_;
};

// An installer for `key`, `feature` and the replace decision, with its own "[Installer] " logger.
Installer NewInstaller(std::string key, std::string feature, bool replace, InstallerHost host);

// The real server and pipeline behind the installer. Windows only (installer_win.cpp).
InstallerHost SystemInstallerHost();

// Runs one command-line installation and gives the exit status: 0 when it succeeded, 1 when the server
// was out of reach, refused the key, reported an existing installation that may not be replaced, or
// the pipeline failed. Every outcome is logged.
int Install(const std::string& key, const std::string& feature, bool replace, InstallerHost host);

}  // namespace vantor::cli
