// The desktop web-view shell: one fixed window whose client area is a WebView2 control showing the
// embedded page, with the bridge to the native Handler.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "main/webview/bridge.h"
#include "main/webview/page_site.h"
#include "main/webview/runtime_setup.h"
#include "main/webview/single_instance.h"
#include "main/webview/window_layout.h"
#include "src/gui/handler.h"
#include "utils/error.h"

namespace vantor::webview {

struct ShellOptions {
  // Names the single-instance lock and the window class.
  std::string singleInstanceId = std::string(kSingleInstanceId);
  // How the runtime is found and, when needed, installed.
  RuntimeSetupHost runtimeSetup;
  // The page tree served from the private origin, and the bridge script added to every document.
  std::span<const EmbeddedFile> pageFiles;
  std::string_view bridgeScript;
  // Where the shell's own diagnostic lines go; lines below kShellLogThreshold are dropped before.
  std::function<void(ShellLogLevel level, const std::string& line)> log;
  // The start-up hook (run on a thread of its own right after the page was asked to load) and the
  // shut-down hook (run on this thread after the message loop ended).
  std::function<void(gui::ShellContext* context)> startup;
  std::function<void(gui::ShellContext* context)> shutdown;
  // Runs one call of the page on a thread of its own; the page's promise resolves when it returns.
  std::function<void(const BridgeCall& call)> invoke;
};

// Runs the shell on this thread: the single-instance check, the runtime check, the window and its
// message loop. Nothing when the window closed normally or the first instance was handed this process's
// arguments (the shut-down hook runs only in the first case); the error when the window could not run.
utils::MaybeError RunShell(ShellOptions options);

}  // namespace vantor::webview
