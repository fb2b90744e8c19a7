#include "src/agent_authentication/agent_ids.h"

#include "utils/error.h"
#include "utils/files/file_op.h"
#include "utils/files/file_system.h"
#include "utils/text/json.h"

namespace vantor::agent_authentication {
namespace {

const char* kindName(const utils::JsonValue& value) {
  switch (value.kind()) {
    case utils::JsonValue::Kind::Null: return "null";
    case utils::JsonValue::Kind::Bool: return "a boolean";
    case utils::JsonValue::Kind::Number: return "a number";
    case utils::JsonValue::Kind::String: return "a text";
    case utils::JsonValue::Kind::Array: return "a list";
    case utils::JsonValue::Kind::Object: return "an object";
  }
  return "a value";
}

// Decodes the identity members of the configuration file.
utils::Result<AgentIDs> decodeAgentIDs(std::string_view text) {
  utils::Result<utils::JsonValue> parsed = utils::ParseJson(text);
  if (!parsed) return parsed.error();
  const utils::JsonObject* object = parsed->asObject();
  if (object == nullptr) return utils::Error(std::string("expected a JSON object, got ") + kindName(*parsed));

  AgentIDs ids;
  if (const utils::JsonValue* cid = utils::FindMember(*object, "lKey"); cid != nullptr && !cid->isNull()) {
    const std::string* text = cid->asString();
    if (text == nullptr) return utils::Error(std::string("member \"lKey\": expected a text, got ") + kindName(*cid));
    ids.CID = *text;
  }
  if (const utils::JsonValue* iid = utils::FindMember(*object, "iid"); iid != nullptr && !iid->isNull()) {
    // asInteger() is set only for a literal without fraction or exponent that fits int64, so 7.0,
    // 1e3 and 9223372036854775808 are refused along with texts.
    const std::optional<std::int64_t> whole = iid->asInteger();
    if (!whole) {
      return utils::Error(iid->isNumber() ? "member \"iid\": expected a whole number within the 64-bit signed range"
                                          : std::string("member \"iid\": expected a number, got ") + kindName(*iid));
    }
    ids.IID = *whole;
  }
  return ids;
}

}  // namespace

AgentIDsReading readAgentIDs(std::string_view agentIniPath) {
  const std::string path(agentIniPath);

  // Only a definite "does not exist" means a first installation; any other trouble, a refusal of
  // access included, is left for the read to report.
  const utils::Result<utils::PathKind> kind = utils::StatPath(path);
  if (kind && *kind == utils::PathKind::Missing) return {};

  const utils::Result<std::string> content = utils::ReadWholeFile(path);
  if (!content) return {std::nullopt, 0, utils::Error::Wrap("Error reading agent ini: ", content.error())};

  const utils::Result<AgentIDs> ids = decodeAgentIDs(*content);
  if (!ids) return {std::nullopt, 0, utils::Error::Wrap("Error parsing agent ini: ", ids.error())};
  return {ids->CID, ids->IID, std::nullopt};
}

}  // namespace vantor::agent_authentication
