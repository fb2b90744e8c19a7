#include <windows.h>

#include "src/gui/handler.h"
#include "utils/system/console.h"

namespace vantor::gui {

HandlerHost SystemHandlerHost() {
  HandlerHost host;
  host.provisioning = agent_install::SystemProvisioningHost();
  // At once: std::exit would run static destructors while other page calls are still running.
  host.exitProcess = [](int status) { TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status)); };
  host.writeStdout = utils::WriteStdout;
  return host;
}

}  // namespace vantor::gui
