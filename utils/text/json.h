// JSON values as the installer holds them, the decoder for the server's replies and the agent's
// configuration file, and the one writer for request bodies and configuration files.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "utils/error.h"

namespace vantor::utils {

class JsonValue;

// A JSON list; elements keep their order.
using JsonArray = std::vector<JsonValue>;

// A JSON object. std::map over std::string orders keys by unsigned byte value, which is the member
// order the writer needs; a key appears once.
using JsonObject = std::map<std::string, JsonValue>;

// Deepest nesting of lists and objects that decoding accepts and encoding writes: "[[1]]" is depth 2.
inline constexpr int kJsonMaxDepth = 1000;

// One JSON value: null, boolean, number, text (UTF-8 bytes), list or object. Numbers are held as
// doubles; a number built from an integer also keeps the exact integer and is written as such.
// Builds implicitly from the matching C++ types, so a payload reads
//   JsonObject{{"agentType", type}, {"prevIid", iid}, {"macAddresses", nullptr}}.
class JsonValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : data_(b) {}
  JsonValue(double d) : data_(Number{d, std::nullopt, false}) {}
  // Integers are kept exactly and written without rounding; an unsigned value above the int64
  // range is held only as a double.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  JsonValue(T n) : data_(integerNumber(n)) {}
  JsonValue(const char* s) : data_(std::string(s)) {}
  JsonValue(std::string s) : data_(std::move(s)) {}
  JsonValue(std::string_view s) : data_(std::string(s)) {}
  JsonValue(JsonArray a) : data_(std::move(a)) {}
  JsonValue(JsonObject o) : data_(std::move(o)) {}
  // A list of texts.
  JsonValue(const std::vector<std::string>& texts);

  // A number as decoded from JSON text: held and written as `value`; `integerLiteral` is the exact
  // value when the text was an integer (no fraction, no exponent) within the int64 range.
  static JsonValue DecodedNumber(double value, std::optional<std::int64_t> integerLiteral);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isObject() const { return kind() == Kind::Object; }

  // Typed views: nullptr (or nothing) when the value is of another kind, so that a member of an
  // unexpected kind reads as absent.
  const bool* asBool() const { return std::get_if<bool>(&data_); }
  const double* asNumber() const;
  const std::string* asString() const { return std::get_if<std::string>(&data_); }
  const JsonArray* asArray() const { return std::get_if<JsonArray>(&data_); }
  JsonArray* asArray() { return std::get_if<JsonArray>(&data_); }
  const JsonObject* asObject() const { return std::get_if<JsonObject>(&data_); }
  JsonObject* asObject() { return std::get_if<JsonObject>(&data_); }

  // The exact whole value of a number built from an integer, or decoded from an integer literal
  // (digits only, no fraction or exponent) that fits int64; nothing otherwise. "7" gives 7; "7.0",
  // "7e0" and a built 7.0 give nothing.
  std::optional<std::int64_t> asInteger() const;

  // True for a number built from an integer: the writer writes asInteger() rather than the double.
  bool writesAsInteger() const;

  // Same kind and same content; numbers compare by their double (0 equals -0, NaN equals nothing).
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  struct Number {
    double value = 0;
    std::optional<std::int64_t> integer;
    bool writeInteger = false;
  };

  template <typename T>
  static Number integerNumber(T n) {
    if constexpr (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t)) {
      return Number{static_cast<double>(n), static_cast<std::int64_t>(n), true};
    } else {
      if (n <= static_cast<T>(INT64_MAX)) {
        return Number{static_cast<double>(n), static_cast<std::int64_t>(n), true};
      }
      return Number{static_cast<double>(n), std::nullopt, false};
    }
  }

  // Alternative order matches Kind.
  std::variant<std::nullptr_t, bool, Number, std::string, JsonArray, JsonObject> data_;
};

// How the decoder treats a number beyond the double range (1e400, a 400-digit integer).
enum class JsonOverflow {
  // The whole text is refused.
  Error,
  // The number reads as an infinity of its sign, which the writer refuses; see HoldsInfinity. Beyond
  // about 1e4932 a literal is refused as with Error.
  Infinity,
};

// Decodes one whole JSON text. Rules:
// - The text must hold exactly one value, with only JSON whitespace around it. An empty text, a
//   byte-order mark, a NUL byte anywhere, trailing data, comments and nesting beyond kJsonMaxDepth
//   are errors.
// - Numbers become doubles, correctly rounded from their literal text (2^53+1 reads as 2^53);
//   a number beyond the double range is handled as `overflow` says, a tiny one becomes 0.
// - A repeated member name keeps its last value.
// - Texts must be valid UTF-8, and \u escapes must pair surrogates properly: invalid UTF-8 bytes and
//   lone surrogate escapes are errors, never silently replaced.
// Error messages are lower case and safe to log (non-UTF-8 bytes quoted as \xNN, long quotes cut), e.g.
//   "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'x'".
Result<JsonValue> ParseJson(std::string_view text, JsonOverflow overflow = JsonOverflow::Error);

// True when `value` is, or holds at any depth, a number that overflowed to an infinity.
bool HoldsInfinity(const JsonValue& value);

// The member called `name`: the exact match if there is one, else the first member in key order
// whose name equals `name` without regard to case. Case folding covers ASCII letters, plus the two
// non-ASCII characters that fold to one (KELVIN SIGN to k, LATIN SMALL LETTER LONG S to s); every
// other byte must match exactly. nullptr when no member matches.
const JsonValue* FindMember(const JsonObject& object, std::string_view name);

// The member called exactly `name` when it is a text; nullptr when there is none or it is of another
// kind, so that a server's wrongly typed member reads as a missing one.
const std::string* TextMember(const JsonObject& object, const std::string& name);

enum class JsonLayout {
  // No blanks and no line breaks: request bodies.
  Compact,
  // Two blanks per level, one member or element per line, "key": value, empty {} and [] on one line:
  // configuration files. No line feed after the value; the caller adds it.
  Indented,
};

// Encodes a value. Object members come in ascending byte order of their keys. Texts and keys are
// escaped as \" \\ \b \f \n \r \t, other characters below U+0020 as \u00xx (lower-case hex), < > &
// as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 and \u2029, and each byte that is not part
// of valid UTF-8 as \ufffd; everything else is written as is. Numbers built from integers are
// written exactly; other numbers in the shortest form that reads back to the same double, plain when
// the magnitude is 0 or within [1e-6, 1e21) (42, 0.000001, -0) and otherwise with an exponent
// (1e+21, 1e-7, 1.5e-7). Fails, producing nothing, on NaN or an infinity
// ("json: unsupported value: NaN", "json: unsupported value: +Inf") and on nesting beyond
// kJsonMaxDepth.
Result<std::string> EncodeJson(const JsonValue& value, JsonLayout layout = JsonLayout::Compact);

}  // namespace vantor::utils
