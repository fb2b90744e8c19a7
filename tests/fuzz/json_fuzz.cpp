// Fuzzes the JSON decoder and writer with server-reply-like input. Beyond memory errors it checks that
// every outcome keeps the module's promises: one of value or error, messages safe to log, and that
// whatever was decoded is written in a form that reads back to the same value and writes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/json.h"

namespace {

using vantor::utils::EncodeJson;
using vantor::utils::EncodeResult;
using vantor::utils::FindMember;
using vantor::utils::JsonLayout;
using vantor::utils::JsonObject;
using vantor::utils::JsonResult;
using vantor::utils::JsonValue;
using vantor::utils::ParseJson;

void check(bool condition) {
  if (!condition) std::abort();
}

// Every byte is part of well-formed UTF-8 and none is a control character other than line feed.
bool loggable(std::string_view text) {
  // A JSON text built by our writer must decode as a string; a quoted copy of `text` that fails to
  // decode means it held invalid UTF-8 or a raw control character.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\n') continue;
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return ParseJson(quoted).value.has_value();
}

// Writes `value` in `layout`, reads the text back and checks that it is the same value and writes
// the same text again.
void checkRoundTrip(const JsonValue& value, JsonLayout layout) {
  const EncodeResult written = EncodeJson(value, layout);
  check(written.text.has_value() && written.error.empty());
  const std::string& text = *written.text;
  check(loggable(text));
  for (char c : text) {
    // <, > and & are always escaped; the compact form has no line breaks or blanks outside texts.
    check(c != '<' && c != '>' && c != '&');
    if (layout == JsonLayout::Compact) check(c != '\n');
  }
  const JsonResult back = ParseJson(text);
  check(back.value.has_value());
  check(*back.value == value);
  const EncodeResult again = EncodeJson(*back.value, layout);
  check(again.text.has_value() && *again.text == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const JsonResult decoded = ParseJson(input);
  check(decoded.value.has_value() != !decoded.error.empty());
  if (!decoded.value) {
    check(loggable(decoded.error));
  } else {
    checkRoundTrip(*decoded.value, JsonLayout::Compact);
    checkRoundTrip(*decoded.value, JsonLayout::Indented);
    if (const JsonObject* object = decoded.value->asObject()) {
      for (const auto& [key, member] : *object) check(FindMember(*object, key) == &member);
    }
  }

  // The raw bytes as one text: invalid UTF-8 is written as \ufffd, so the result always decodes.
  const JsonValue text{std::string(input)};
  const EncodeResult written = EncodeJson(text);
  check(written.text.has_value());
  const JsonResult back = ParseJson(*written.text);
  check(back.value.has_value() && back.value->isString());
  checkRoundTrip(*back.value, JsonLayout::Compact);
  return 0;
}
