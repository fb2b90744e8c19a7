#include "src/cli/installer.h"

#include "src/agent_authentication/verdict.h"
#include "utils/key_mask.h"
#include "utils/text.h"

namespace vantor::cli {

Installer::Installer(std::string key, std::string feature, bool replace, std::unique_ptr<utils::Logger> logger,
                     InstallerHost host)
    : key_(std::move(key)),
      feature_(std::move(feature)),
      replace_(replace),
      logger_(std::move(logger)),
      host_(std::move(host)) {}

Installer NewInstaller(std::string key, std::string feature, bool replace, InstallerHost host) {
  auto logger = std::make_unique<utils::Logger>("[Installer] ", std::vector<utils::LogSink*>{host.standardOutput});
  return Installer(std::move(key), std::move(feature), replace, std::move(logger), std::move(host));
}

bool Installer::handleAuthentication() {
  const agent_authentication::AuthenticationResult result = host_.authenticate(key_, feature_);
  if (!result.success || !result.data) {
    utils::ErrorLog().Print("Unable to contact the server.\nPlease try again later or contact support.");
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
  return host_.install(key_, feature_, [this](const std::string& text) { logger_->Print(text); });
}

int Install(const std::string& key, const std::string& feature, bool replace, InstallerHost host) {
  Installer installer = NewInstaller(key, feature, replace, std::move(host));
  utils::InfoLog().Printf("Starting installation - Key: %s, Feature: %s", utils::MaskKey(key).c_str(),
                          utils::EscapeForLine(feature).c_str());
  if (!installer.handleAuthentication()) {
    utils::ErrorLog().Print("Installation failed. Please try again later or contact support.");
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
