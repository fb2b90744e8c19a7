// The download stage of an installation: the agent's components fetched into the download folder
// and checked against the digests the server sent.
#pragma once

#include "utils/json.h"
#include "utils/rest_client.h"

namespace vantor::agent_install {

// Empties TempDownloadDir and fetches into it, in this order, the agent jar ("Agent.jar"), the Java
// runtime archive ("jre.zip") and the CPE archive ("cpe.zip") whose addresses `resources` names
// ("agent_download", "jre_download", "cpe_download"), each checked against its MD5 digest
// ("agent_md5", "jre_md5", "cpe_md5", compared exactly) before the next is fetched. A component
// whose address is not a text is skipped. True when every named component is in place and intact;
// false at the first failure, which it has logged through ErrorLog.
//
// The old folder goes without following any link in it, and the new one is created afresh for
// SYSTEM and Administrators only; an existing folder at that moment is a failure, never reused.
// Downloads stay in the folder on success and failure alike. Windows only: it uses
// NewClientNoTimeOut (download_resources_win.cpp).
bool downloadResources(const utils::JsonObject& resources);

// The same, downloading through `client`.
bool downloadResources(const utils::JsonObject& resources, const utils::RestClient& client);

}  // namespace vantor::agent_install
