// Fuzzes the JSON decoder and writer with server-reply-like input. Beyond memory errors it checks that
// every outcome keeps the module's promises: one of value or error, messages safe to log, and that
// whatever was decoded is written in a form that reads back to the same value and writes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/text/json.h"

namespace {

using vantor::utils::EncodeJson;
using vantor::utils::FindMember;
using vantor::utils::JsonLayout;
using vantor::utils::JsonObject;
using vantor::utils::JsonOverflow;
using vantor::utils::HoldsInfinity;
using vantor::utils::Result;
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
  return ParseJson(quoted).ok();
}

// Writes `value` in `layout`, reads the text back and checks that it is the same value and writes
// the same text again.
void checkRoundTrip(const JsonValue& value, JsonLayout layout) {
  const Result<std::string> written = EncodeJson(value, layout);
  check(written.ok());
  const std::string& text = *written;
  check(loggable(text));
  for (char c : text) {
    // <, > and & are always escaped; the compact form has no line breaks or blanks outside texts.
    check(c != '<' && c != '>' && c != '&');
    if (layout == JsonLayout::Compact) check(c != '\n');
  }
  const Result<JsonValue> back = ParseJson(text);
  check(back.ok());
  check(*back == value);
  const Result<std::string> again = EncodeJson(*back, layout);
  check(again.ok() && *again == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const Result<JsonValue> decoded = ParseJson(input);
  if (!decoded) {
    check(!decoded.error().message().empty() && loggable(decoded.error().message()));
  } else {
    checkRoundTrip(*decoded, JsonLayout::Compact);
    checkRoundTrip(*decoded, JsonLayout::Indented);
    if (const JsonObject* object = decoded->asObject()) {
      for (const auto& [key, member] : *object) check(FindMember(*object, key) == &member);
    }
  }

  // The raw bytes as one text: invalid UTF-8 is written as \ufffd, so the result always decodes.
  const JsonValue text{std::string(input)};
  const Result<std::string> written = EncodeJson(text);
  check(written.ok());
  const Result<JsonValue> back = ParseJson(*written);
  check(back.ok() && back->isString());
  checkRoundTrip(*back, JsonLayout::Compact);

  // With overflow let through, a text decodes exactly when the strict decoder accepts it or refuses
  // it only for an overflowing number; the two agree on every value that holds no infinity.
  const Result<JsonValue> lenient = ParseJson(input, JsonOverflow::Infinity);
  if (decoded) check(lenient.ok() && *lenient == *decoded);
  if (lenient && !HoldsInfinity(*lenient)) check(decoded.ok());
  return 0;
}
