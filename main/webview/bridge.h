// The bridge between the page and the native Handler. This comment is the one description of the
// messages both halves exchange; bridge.js is the page's half, this module the native one.
//
// The host adds bridge.js to every document before the page's own script runs. It defines
//   window.bridge.gui.Handler.Install(key, feature), .Process(key, feature),
//   .ContinueInstallation() and .Exit()   each returning a Promise that the call's end resolves, and
//   window.bridge.on(eventName, callback) subscribing callback(text) to a named event.
//
// Page to native, through window.chrome.webview.postMessage with an object, read natively as JSON:
//   {"kind":"call","id":N,"method":"Install","args":["<key>","<feature>"]}
//     N is a whole number from 1 up, new for every call; method is one of Install, Process,
//     ContinueInstallation, Exit; args holds two texts for Install and Process and none for the others.
//
// Native to page, through PostWebMessageAsJson, in the order they were queued:
//   {"kind":"event","name":"<event>","text":"<text>"}   every callback subscribed to name gets text
//   {"kind":"return","id":N}                             call N returned: its promise resolves
//   {"kind":"error","id":N,"message":"<why>"}            call N was refused: its promise rejects
//
// A call's "return" is queued after every event the call emitted, so the page sees them first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/gui/handler.h"

namespace vantor::webview {

// bridge.js, compiled into the executable (generated bridge_script.cpp).
std::string_view BridgeScript();

enum class Method { Install, Process, ContinueInstallation, Exit };

struct BridgeCall {
  std::int64_t id = 0;
  Method method = Method::Exit;
  std::string key;      // Install and Process only
  std::string feature;  // Install and Process only
};

// A decoded message: the call, or why it was refused together with its id when the id was readable
// (so that the page's promise can be rejected).
struct DecodedMessage {
  std::optional<BridgeCall> call;
  std::optional<std::int64_t> id;
  std::string error;
};

// Decodes one message the page posted (its JSON text).
DecodedMessage DecodeMessage(std::string_view json);

// The JSON texts the host posts to the page.
std::string EncodeEvent(std::string_view name, std::string_view text);
std::string EncodeReturn(std::int64_t id);
std::string EncodeError(std::int64_t id, std::string_view message);

// Runs `call` on `handler`; returns when the method returns.
void InvokeCall(const BridgeCall& call, gui::Handler& handler);

}  // namespace vantor::webview
