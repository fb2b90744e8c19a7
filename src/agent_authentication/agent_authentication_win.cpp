#include "src/agent_authentication/agent_authentication.h"
#include "utils/constants.h"

namespace vantor::agent_authentication {

AgentAuthentication NewAgentAuthentication(std::string installationKey, std::string agentType) {
  HostQueries host;
  host.readAgentIDs = [] { return readAgentIDs(utils::Layout().AgentIniPath); };
  host.listAdapters = listAdapters;
  host.readHostName = readHostName;
  host.readTotalPhysicalMemory = readTotalPhysicalMemory;
  return NewAgentAuthentication(std::move(installationKey), std::move(agentType), utils::NewClient(),
                                std::move(host));
}

}  // namespace vantor::agent_authentication
