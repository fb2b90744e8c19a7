// Window mode: the installer window with the Handler bound to its page.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "src/gui/handler.h"
#include "utils/error.h"

namespace vantor::webview {

struct GUIModeHost {
  // What the Handler needs: authentication, the installation pipeline, ending the process, stdout.
  gui::HandlerHost handler;
  // Creates a folder afresh, writable by administrators only (for the WebView2 runtime's installer),
  // and gives the folder made (RuntimeSetupHost::prepareFolder).
  std::function<utils::Result<std::string>(const std::string& folder)> prepareDownloadFolder;
};

// Creates the Handler, runs the window until it closes and gives nothing, or, when the window could not
// run, writes the structured "failed to load 2" line on standard error and gives the error.
utils::MaybeError RunGUIMode(GUIModeHost host);

}  // namespace vantor::webview
