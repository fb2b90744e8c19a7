#include "main/webview/bridge.h"

#include <array>
#include <cmath>
#include <utility>

#include "utils/text/json.h"

namespace vantor::webview {
namespace {

// Whole numbers a page can send exactly: JavaScript's safe integers, from 1 up.
constexpr double kLargestId = 9007199254740991.0;

struct MethodInfo {
  std::string_view name;
  Method method;
  size_t textArguments;
};

constexpr std::array<MethodInfo, 4> kMethods = {{
    {"Install", Method::Install, 2},
    {"Process", Method::Process, 2},
    {"ContinueInstallation", Method::ContinueInstallation, 0},
    {"Exit", Method::Exit, 0},
}};

std::string encode(const utils::JsonObject& message) {
  // Texts are UTF-8 from our own side and numbers are whole, so encoding cannot fail.
  const utils::Result<std::string> text = utils::EncodeJson(message);
  return text ? *text : std::string("{}");
}

const utils::JsonValue* member(const utils::JsonObject& object, std::string_view name) {
  const auto found = object.find(std::string(name));
  return found == object.end() ? nullptr : &found->second;
}

}  // namespace

DecodedMessage DecodeMessage(std::string_view json) {
  DecodedMessage decoded;
  const utils::Result<utils::JsonValue> parsed = utils::ParseJson(json);
  const utils::JsonObject* object = parsed ? parsed->asObject() : nullptr;
  if (object == nullptr) {
    decoded.error = "a bridge message must be a JSON object";
    return decoded;
  }
  const utils::JsonValue* kind = member(*object, "kind");
  if (kind == nullptr || kind->asString() == nullptr || *kind->asString() != "call") {
    decoded.error = "a bridge message must be of kind \"call\"";
    return decoded;
  }
  const utils::JsonValue* id = member(*object, "id");
  const double* number = id ? id->asNumber() : nullptr;
  if (number == nullptr || !(*number >= 1 && *number <= kLargestId) || std::floor(*number) != *number) {
    decoded.error = "a call's id must be a whole number from 1 up";
    return decoded;
  }
  decoded.id = static_cast<std::int64_t>(*number);

  const utils::JsonValue* method = member(*object, "method");
  const MethodInfo* info = nullptr;
  for (const MethodInfo& candidate : kMethods) {
    if (method && method->asString() && *method->asString() == candidate.name) info = &candidate;
  }
  if (info == nullptr) {
    decoded.error = "unknown method; the bound methods are Install, Process, ContinueInstallation and Exit";
    return decoded;
  }
  const utils::JsonValue* args = member(*object, "args");
  const utils::JsonArray* list = args ? args->asArray() : nullptr;
  bool textsOnly = list != nullptr;
  for (size_t i = 0; textsOnly && i < list->size(); ++i) textsOnly = (*list)[i].asString() != nullptr;
  if (!textsOnly || list->size() != info->textArguments) {
    decoded.error = std::string(info->name) + (info->textArguments == 2 ? " takes two texts" : " takes no arguments");
    return decoded;
  }
  BridgeCall call;
  call.id = *decoded.id;
  call.method = info->method;
  if (info->textArguments == 2) {
    call.key = *(*list)[0].asString();
    call.feature = *(*list)[1].asString();
  }
  decoded.call = std::move(call);
  return decoded;
}

std::string EncodeEvent(std::string_view name, std::string_view text) {
  return encode({{"kind", "event"}, {"name", name}, {"text", text}});
}

std::string EncodeReturn(std::int64_t id) { return encode({{"kind", "return"}, {"id", id}}); }

std::string EncodeError(std::int64_t id, std::string_view message) {
  return encode({{"kind", "error"}, {"id", id}, {"message", message}});
}

void InvokeCall(const BridgeCall& call, gui::Handler& handler) {
  switch (call.method) {
    case Method::Install:
      handler.Install(call.key, call.feature);
      break;
    case Method::Process:
      handler.Process(call.key, call.feature);
      break;
    case Method::ContinueInstallation:
      handler.ContinueInstallation();
      break;
    case Method::Exit:
      handler.Exit();
      break;
  }
}

}  // namespace vantor::webview
