#include "src/agent_authentication/verdict.h"

namespace vantor::agent_authentication {
namespace {

bool isTrue(const utils::JsonObject& data, const char* name) {
  const auto member = data.find(name);
  if (member == data.end()) return false;
  const bool* flag = member->second.asBool();
  return flag != nullptr && *flag;
}

std::string text(const utils::JsonObject& data, const char* name) {
  const std::string* value = utils::TextMember(data, name);
  return value != nullptr ? *value : "";
}

}  // namespace

Verdict ReadVerdict(const utils::JsonObject& data) {
  return Verdict{isTrue(data, "validIKey"), isTrue(data, "allowInstallation"), text(data, "message"),
                 text(data, "customerName")};
}

}  // namespace vantor::agent_authentication
