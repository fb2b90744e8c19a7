// The download stage of an installation: the agent's components fetched into the download folder
// and checked against the digests the server sent.
#pragma once

#include <optional>
#include <string>

#include "utils/files/staging_folder.h"
#include "utils/net/rest_client.h"
#include "utils/text/json.h"

namespace vantor::agent_install {

// Prepares a fresh download folder (PrepareStagingFolder on TempDownloadDir) and fetches into it, in
// this order, the agent jar ("Agent.jar"), the Java runtime archive ("jre.zip") and the CPE archive
// ("cpe.zip") whose addresses `resources` names ("agent_download", "jre_download", "cpe_download"),
// each checked against its MD5 digest ("agent_md5", "jre_md5", "cpe_md5", compared exactly) before the
// next is fetched. A component whose address is not a text is skipped. Gives the folder the downloads
// are in when every named component is in place and intact; nothing at the first failure, which it
// has logged through ErrorLog.
//
// The folder is TempDownloadDir itself unless something there could not be cleared; then it is a new
// folder beside it under a name nobody can guess. Either way it was created by this call for SYSTEM
// and Administrators only; nothing found on the disk is reused. Downloads stay in the folder on
// success and failure alike. Windows only: it uses NewClientNoTimeOut (download_resources_win.cpp).
std::optional<std::string> downloadResources(const utils::JsonObject& resources);

// The same, downloading through `client`, with the folder made through `system`.
std::optional<std::string> downloadResources(const utils::JsonObject& resources, const utils::RestClient& client,
                                             const utils::StagingSystem& system = utils::SystemStagingSystem());

}  // namespace vantor::agent_install
