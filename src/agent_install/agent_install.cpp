#include "src/agent_install/agent_install.h"

#include "utils/constants.h"
#include "utils/logging/logger.h"
#include "utils/text/text.h"

namespace vantor::agent_install {

const char* const kInstallationCompletedText =
    "Installation completed successfully.\nYou will receive an email after it completes downloading additional "
    "components and is ready to perform scans.";

namespace {

// The service an earlier installation runs under, whatever the installation info names now.
constexpr const char* kPreviousServiceName = "Vantor";

// LocalSystem, BUILTIN\Administrators and NT SERVICE\TrustedInstaller: the owners a folder under
// Program Files has when Windows or an administrator made it.
constexpr const char* kTrustedOwners[] = {
    "S-1-5-18",
    "S-1-5-32-544",
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
};

}  // namespace

utils::MaybeError JudgeInstallRootOwner(const std::string& folder, const FolderOwner& owner) {
  if (owner.isInstallerAccount) return std::nullopt;
  for (const char* trusted : kTrustedOwners) {
    if (owner.sid == trusted) return std::nullopt;
  }
  const std::string who = owner.name.empty() ? owner.sid : owner.name + " (" + owner.sid + ")";
  return utils::Error("The installation folder " + folder + " is owned by " + who +
                      ", not by SYSTEM, Administrators, TrustedInstaller or the account running this installer; "
                      "nothing in it is used. Remove the folder, or give it to Administrators once you have checked "
                      "what it holds, and run the installer again.");
}

AgentInstall::AgentInstall(std::string installationKey, std::string feature, ProgressCallback progress,
                           PipelineHost host)
    : installationKey_(std::move(installationKey)),
      feature_(std::move(feature)),
      progress_(std::move(progress)),
      host_(std::move(host)) {}

AgentInstall NewAgentInstall(std::string installationKey, std::string feature, ProgressCallback progress,
                             PipelineHost host) {
  return AgentInstall(std::move(installationKey), std::move(feature), std::move(progress), std::move(host));
}

void AgentInstall::updateProgress(const std::string& text) const {
  if (progress_) progress_(text);
}

bool AgentInstall::Install() {
  const utils::InstallLayout& paths = utils::Layout();

  // What the previous-installation branch runs comes from this folder, with administrator rights: it
  // must be a folder that only administrators could have filled.
  utils::Result<std::optional<FolderOwner>> owner = host_.folderOwner(paths.InstallRoot);
  if (!owner) {
    utils::ErrorLog().Printf("Failed to check the installation folder: %s", owner.error().message().c_str());
    return false;
  }
  if (*owner) {
    if (utils::MaybeError refusal = JudgeInstallRootOwner(paths.InstallRoot, **owner)) {
      utils::ErrorLog().Print(refusal->message());
      return false;
    }
  }

  // The previous installation is recognised by its configuration file alone.
  if (host_.fileExists(paths.AgentIniPath)) {
    updateProgress("Installation already exists.");
    utils::InfoLog().Print("Stopping existing service");
    host_.stopService(kPreviousServiceName);
    host_.execute({paths.UninstallBatPath});
  }

  updateProgress("Installation in progress...");
  utils::InfoLog().Print("Installing the agent");

  utils::Result<utils::JsonObject> info = host_.getInstallationInfo(installationKey_, feature_);
  if (!info) {
    utils::ErrorLog().Printf("Failed to get installation info: %s",
                             utils::EscapeForLine(info.error().message()).c_str());
    return false;
  }

  updateProgress("Downloading resources...");
  const auto resources = info->find("resources");
  if (resources == info->end() || !resources->second.isObject()) {
    utils::ErrorLog().Print("Invalid resources in response");
    return false;
  }
  const std::optional<std::string> downloadFolder = host_.downloadResources(*resources->second.asObject());
  if (!downloadFolder) {
    utils::ErrorLog().Print("Failed to download resources");
    return false;
  }

  updateProgress("Extracting resources...");
  if (utils::MaybeError error = host_.extractResources(*info, *downloadFolder)) {
    // The error may name an archive entry or a path made from one.
    utils::ErrorLog().Printf("Failed to extract resources: %s", utils::EscapeForLine(error->message()).c_str());
    return false;
  }

  updateProgress("Configuring system...");
  if (!host_.setupRegistryForAgent()) {
    utils::ErrorLog().Print("Failed to setup agent registry");
    return false;
  }
  if (!host_.setupRegistryForUninstall()) {
    utils::ErrorLog().Print("Failed to setup uninstall registry");
    return false;
  }

  updateProgress("Installing services...");
  // Extraction succeeded, so agentIni is an object, completed in place with the installer's paths.
  host_.installWindowsServices(*info->at("agentIni").asObject());

  updateProgress(kInstallationCompletedText);
  utils::InfoLog().Print("Installation completed successfully");
  return true;
}

}  // namespace vantor::agent_install
