#include "src/agent_install/download_resources.h"

namespace vantor::agent_install {

bool downloadResources(const utils::JsonObject& resources) {
  return downloadResources(resources, utils::NewClientNoTimeOut());
}

}  // namespace vantor::agent_install
