#include "src/cli/installer.h"

#include "src/agent_authentication/verdict.h"
#include "utils/text/key_mask.h"
#include "utils/text/text.h"

namespace vantor::cli {

Installer::Installer(std::string installationKey, std::string feature, bool replace,
                     std::unique_ptr<utils::Logger> logger, const agent_install::ProvisioningHost& provisioning)
    : installationKey_(std::move(installationKey)),
      feature_(std::move(feature)),
      replace_(replace),
      logger_(std::move(logger)),
      run_(provisioning.begin(installationKey_, feature_)) {}

Installer NewInstaller(std::string installationKey, std::string feature, bool replace,
                       const agent_install::ProvisioningHost& provisioning, utils::LogSink& standardOutput) {
  auto logger = std::make_unique<utils::Logger>("[Installer] ", std::vector<utils::LogSink*>{&standardOutput});
  return Installer(std::move(installationKey), std::move(feature), replace, std::move(logger), provisioning);
}

bool Installer::handleAuthentication() {
  const agent_authentication::AuthenticationResult result = run_.authenticate();
  if (!result.success || !result.data) {
    utils::ErrorLog().Print(agent_install::kUnableToContactServerText);
    return false;
  }
  const agent_authentication::Verdict verdict = agent_authentication::ReadVerdict(*result.data);
  if (!verdict.validIKey || !verdict.allowInstallation) {
    // The server's own words, shown escaped: they can neither add a line nor drive the terminal.
    utils::InfoLog().Print(utils::EscapeForLine(verdict.message));
    return false;
  }
  // A message beside a valid and allowed key says an installation exists; replacing it is the
  // user's call.
  if (!verdict.message.empty() && !replace_) {
    utils::InfoLog().Print("Installation already exists.");
    return false;
  }
  return true;
}

bool Installer::handleInstallation() {
  return run_.install([this](const std::string& text) { logger_->Print(text); });
}

int Install(const std::string& installationKey, const std::string& feature, bool replace,
            const agent_install::ProvisioningHost& provisioning, utils::LogSink& standardOutput) {
  Installer installer = NewInstaller(installationKey, feature, replace, provisioning, standardOutput);
  utils::InfoLog().Printf("Starting installation - Key: %s, Feature: %s", utils::MaskKey(installationKey).c_str(),
                          utils::EscapeForLine(feature).c_str());
  if (!installer.handleAuthentication()) {
    utils::ErrorLog().Print(agent_install::kInstallationFailedText);
    return 1;
  }
  if (!installer.handleInstallation()) {
    utils::ErrorLog().Print("Installation failed");
    return 1;
  }
  utils::InfoLog().Print("Installation completed successfully");
  return 0;
}

}  // namespace vantor::cli
