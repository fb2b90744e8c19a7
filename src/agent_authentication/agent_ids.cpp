#include "src/agent_authentication/agent_ids.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "utils/error.h"
#include "utils/json.h"
#include "utils/path.h"

namespace vantor::agent_authentication {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string errnoText(int code) { return std::generic_category().message(code); }

// The whole file.
utils::Result<std::string> readWholeFile(const std::filesystem::path& path) {
  const std::string shown = utils::Utf8Path(path);
  errno = 0;
#ifdef _WIN32
  // The C runtime's narrow fopen takes the ANSI code page; the wide one takes the path as it is.
  std::unique_ptr<std::FILE, FileCloser> file(_wfopen(path.c_str(), L"rb"));
#else
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
#endif
  if (!file) return utils::Error("open " + shown + ": " + errnoText(errno));
  std::string content;
  char chunk[16 * 1024];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    content.append(chunk, n);
    if (n < sizeof chunk) break;
  }
  if (std::ferror(file.get())) {
    // On POSIX a folder opens fine and only the read fails (EISDIR).
    return utils::Error("read " + shown + ": " + errnoText(errno != 0 ? errno : EIO));
  }
  return content;
}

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
  const std::filesystem::path path = utils::FsPath(agentIniPath);

  // Only a definite "does not exist" means a first installation; any other trouble, a refusal of
  // access included, is left for the read to report.
  std::error_code statusError;
  if (std::filesystem::status(path, statusError).type() == std::filesystem::file_type::not_found) return {};

  const utils::Result<std::string> content = readWholeFile(path);
  if (!content) return {std::nullopt, 0, "Error reading agent ini: " + content.error().message()};

  const utils::Result<AgentIDs> ids = decodeAgentIDs(*content);
  if (!ids) return {std::nullopt, 0, "Error parsing agent ini: " + ids.error().message()};
  return {ids->CID, ids->IID, std::nullopt};
}

}  // namespace vantor::agent_authentication
