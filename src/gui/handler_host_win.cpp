#include <windows.h>

#include "src/agent_install/install_host.h"
#include "src/gui/handler.h"
#include "utils/system/console.h"

namespace vantor::gui {

HandlerHost SystemHandlerHost() {
  HandlerHost host;
  host.authenticate = [](const std::string& key, const std::string& agentType) {
    return agent_authentication::NewAgentAuthentication(key, agentType).Authenticate();
  };
  host.install = agent_install::RunInstallation;
  // At once: std::exit would run static destructors while other page calls are still running.
  host.exitProcess = [](int status) { TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status)); };
  host.writeStdout = utils::WriteStdout;
  return host;
}

}  // namespace vantor::gui
