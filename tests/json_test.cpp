#include "utils/text/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace vantor::utils {
namespace {

// The same double, sign of zero included.
::testing::AssertionResult SameDouble(double expected, double actual) {
  if (std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected " << expected << " (bits "
                                       << std::bit_cast<std::uint64_t>(expected) << "), got "
                                       << actual << " (bits " << std::bit_cast<std::uint64_t>(actual)
                                       << ")";
}

std::string Compact(const JsonValue& value) {
  Result<std::string> r = EncodeJson(value);
  return r ? *r : "<error: " + r.error().message() + ">";
}

std::string Indented(const JsonValue& value) {
  Result<std::string> r = EncodeJson(value, JsonLayout::Indented);
  return r ? *r : "<error: " + r.error().message() + ">";
}

// Lists nested `depth` deep around a 1: depth 2 is [[1]].
std::string NestedLists(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + "1" +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ParseJson, DecodesEveryKindOfValue) {
  struct Case {
    const char* name;
    std::string text;
    JsonValue expected;
  };
  const Case cases[] = {
      {"null", "null", nullptr},
      {"booleans in a list", "[true,false]", JsonArray{true, false}},
      {"text with escapes", R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {"escaped non-ASCII and a surrogate pair", R"("\u00e9\ud83d\ude00")", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"escaped NUL kept inside the text", R"("a\u0000b")", std::string("a\0b", 3)},
      {"raw UTF-8 passes unchanged", "\"\xE2\x82\xAC\xE2\x80\xA8\"", "\xE2\x82\xAC\xE2\x80\xA8"},
      {"an empty object and list", R"({"o":{},"l":[]})", JsonObject{{"o", JsonObject{}}, {"l", JsonArray{}}}},
      {"nested values with whitespace around",
       " \t\r\n{ \"a\" : [ 1 , { \"b\" : null } ] }\n ",
       JsonObject{{"a", JsonArray{1, JsonObject{{"b", nullptr}}}}}},
      {"a repeated member keeps its last value", R"({"a":1,"b":0,"a":{"x":1,"x":2}})",
       JsonObject{{"a", JsonObject{{"x", 2}}}, {"b", 0}}},
      {"members of any letter case stay apart", R"({"iid":1,"IID":2})", JsonObject{{"iid", 1}, {"IID", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<JsonValue> r = ParseJson(c.text);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.expected) << "got " << Compact(*r);
  }
}

TEST(ParseJson, ReadsNumbersAsCorrectlyRoundedDoubles) {
  struct Case {
    const char* text;
    double expected;
    std::optional<std::int64_t> integer;
  };
  const Case cases[] = {
      {"0", 0.0, 0},
      {"-0", -0.0, 0},
      {"-0.0", -0.0, std::nullopt},
      {"7", 7, 7},
      {"7.0", 7, std::nullopt},
      {"1e3", 1000, std::nullopt},
      {"0.1", 0.1, std::nullopt},
      {"-12.5E-1", -1.25, std::nullopt},
      {"9007199254740993", 9007199254740992.0, 9007199254740993},
      {"9007199254740995", 9007199254740996.0, 9007199254740995},
      {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", 9223372036854775808.0, std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", 9223372036854775808.0, std::nullopt},
      {"-9223372036854775809", -9223372036854775808.0, std::nullopt},
      {"18446744073709551615", 18446744073709551616.0, std::nullopt},
      {"18446744073709553665", 18446744073709555712.0, std::nullopt},
      {"123456789012345678901234567890", 1.2345678901234568e29, std::nullopt},
      // Needs more than 17 significant digits to land on the right side of the halfway point.
      {"9007199254740993.0000000001", 9007199254740994.0, std::nullopt},
      {"1.7976931348623157e308", 1.7976931348623157e308, std::nullopt},
      {"4.9e-324", 4.9406564584124654e-324, std::nullopt},
      {"1e-400", 0.0, std::nullopt},
      {"-1e-400", -0.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<JsonValue> r = ParseJson(c.text);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->isNumber());
    EXPECT_TRUE(SameDouble(c.expected, *r->asNumber()));
    EXPECT_EQ(r->asInteger(), c.integer);
    EXPECT_FALSE(r->writesAsInteger());
  }
}

TEST(ParseJson, RejectsMalformedAndHostileTextsWithAMessage) {
  struct Case {
    const char* name;
    std::string text;
    std::string messagePart;
  };
  const std::string digits400 = "1" + std::string(399, '0');
  const Case cases[] = {
      {"empty text", "", "unexpected end of input"},
      {"only whitespace", " \n\t", "unexpected end of input"},
      {"byte-order mark before the value", "\xEF\xBB\xBF{}", "byte-order mark not allowed"},
      {"trailing value", "[1] 2", "expected end of input"},
      {"trailing garbage after an object", "{} x", "expected end of input"},
      {"unterminated list", "[1,", "unexpected end of input"},
      {"trailing comma", "[1,]", "syntax error"},
      {"bare word", "x", "invalid literal; last read: 'x'"},
      {"NaN literal", "NaN", "invalid literal"},
      {"single quotes", "{'a':1}", "syntax error"},
      {"comment", "/* c */ {}", "syntax error"},
      {"leading zero", "01", "expected end of input"},
      {"raw line feed inside a text", "\"a\nb\"", "control character"},
      {"number beyond the double range", "1e400", "number overflow parsing '1e400'"},
      {"negative number beyond the double range", "[-1e400]", "number overflow parsing '-1e400'"},
      {"400-digit integer", digits400, "number overflow parsing '1000"},
      {"invalid UTF-8 byte in a text", "\"a\xFF\"", "ill-formed UTF-8 byte; last read: '\"a\\xff'"},
      {"a quote of the input shows its format characters and DEL escaped", "\"\xE2\x80\xAE\x7f\n\"",
       "last read: '\"\\u202e\\x7f<U+000A>'"},
      {"overlong UTF-8 form", "\"\xC0\xAF\"", "ill-formed UTF-8"},
      {"UTF-8 encoded surrogate", "\"\xED\xA0\x80\"", "ill-formed UTF-8"},
      {"truncated UTF-8 sequence", "\"\xE2\x82\"", "ill-formed UTF-8"},
      {"invalid UTF-8 in a member name", "{\"\xFF\":1}", "ill-formed UTF-8"},
      {"lone high surrogate escape", R"("\ud800")", "surrogate"},
      {"high surrogate escape followed by text", R"("\ud800x")", "surrogate"},
      {"lone low surrogate escape", R"("\udc00")", "surrogate"},
      {"nesting one level too deep", NestedLists(kJsonMaxDepth + 1), "nesting deeper than 1000 levels"},
      {"objects nested one level too deep",
       [] {
         std::string s;
         for (int i = 0; i <= kJsonMaxDepth; ++i) s += "{\"a\":";
         return s + "1" + std::string(kJsonMaxDepth + 1, '}');
       }(),
       "nesting deeper than 1000 levels"},
      {"an endless run of open brackets", std::string(1000000, '['), "nesting deeper than 1000 levels"},
      // The JSON library would take a NUL byte for the end of the input and accept what came before.
      {"a NUL byte after a good reply", std::string("{\"validIKey\":true}\0garbage", 26), "NUL byte not allowed"},
      {"a NUL byte inside a text", std::string("\"a\0b\"", 5), "parse error at byte 3: NUL byte not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<JsonValue> r = ParseJson(c.text);
    ASSERT_FALSE(r);
    const std::string& message = r.error().message();
    EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
  }
}

TEST(ParseJson, ShortensLongQuotesInMessages) {
  Result<JsonValue> r = ParseJson("\"" + std::string(100000, 'a') + "\xFF\"");
  ASSERT_FALSE(r);
  EXPECT_LT(r.error().message().size(), 300u) << r.error().message();
  EXPECT_NE(r.error().message().find("aaa...aaa"), std::string::npos) << r.error().message();
}

TEST(ParseJson, AcceptsNestingUpToTheLimitAndWritesItBack) {
  for (const char* layout : {"compact", "indented"}) {
    SCOPED_TRACE(layout);
    const std::string text = NestedLists(kJsonMaxDepth);
    Result<JsonValue> r = ParseJson(text);
    ASSERT_TRUE(r) << r.error().message();
    Result<std::string> written =
        EncodeJson(*r, std::string(layout) == "compact" ? JsonLayout::Compact : JsonLayout::Indented);
    ASSERT_TRUE(written) << written.error().message();
    if (std::string(layout) == "compact") {
      EXPECT_EQ(*written, text);
    }
    Result<JsonValue> again = ParseJson(*written);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, *r);
  }
}

TEST(FindMember, PrefersTheExactNameThenTheFirstCaseInsensitiveMatchInKeyOrder) {
  struct Case {
    const char* name;
    JsonObject object;
    std::string lookup;
    std::optional<int> expected;  // the member's value; nothing when no member may match
  };
  const Case cases[] = {
      {"exact match", {{"lKey", 1}}, "lKey", 1},
      {"exact match wins over an earlier folded one", {{"LKEY", 1}, {"lKey", 2}}, "lKey", 2},
      {"exact match wins over a later folded one", {{"iid", 1}, {"iiD", 2}}, "iiD", 2},
      {"first folded match in byte order when none is exact", {{"lkey", 3}, {"LKEY", 1}, {"Lkey", 2}},
       "lKey", 1},
      {"all capitals", {{"IID", 7}}, "iid", 7},
      {"KELVIN SIGN counts as k", {{"l\xE2\x84\xAA" "ey", 5}}, "lKey", 5},
      {"LONG S counts as s", {{"\xC5\xBF" "uccess", 6}}, "success", 6},
      {"longer name is not a match", {{"lKeys", 1}}, "lKey", std::nullopt},
      {"shorter name is not a match", {{"lKe", 1}}, "lKey", std::nullopt},
      {"non-ASCII letters must match exactly", {{"\xC3\xA9", 1}}, "\xC3\x89", std::nullopt},
      {"no members", {}, "lKey", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonValue* found = FindMember(c.object, c.lookup);
    if (!c.expected) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, JsonValue(*c.expected));
  }
}

TEST(JsonValue, ReadsAMemberOfAnotherKindAsAbsent) {
  struct Case {
    const char* name;
    JsonValue value;
    JsonValue::Kind kind;
  };
  const Case cases[] = {
      {"null", nullptr, JsonValue::Kind::Null},
      {"boolean", false, JsonValue::Kind::Bool},
      {"number", 0.0, JsonValue::Kind::Number},
      {"integer", 0, JsonValue::Kind::Number},
      {"text", "", JsonValue::Kind::String},
      {"list of texts", std::vector<std::string>{"a"}, JsonValue::Kind::Array},
      {"object", JsonObject{}, JsonValue::Kind::Object},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonValue& v = c.value;
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(v.isNull(), c.kind == JsonValue::Kind::Null);
    EXPECT_EQ(v.asBool() != nullptr, c.kind == JsonValue::Kind::Bool);
    EXPECT_EQ(v.asNumber() != nullptr, c.kind == JsonValue::Kind::Number);
    EXPECT_EQ(v.asString() != nullptr, c.kind == JsonValue::Kind::String);
    EXPECT_EQ(v.asArray() != nullptr, c.kind == JsonValue::Kind::Array);
    EXPECT_EQ(v.asObject() != nullptr, c.kind == JsonValue::Kind::Object);
    if (c.kind != JsonValue::Kind::Number) {
      EXPECT_FALSE(v.asInteger());
    }
  }
}

TEST(TextMember, GivesOnlyATextUnderTheExactName) {
  const JsonObject object = {
      {"text", "abc"},  {"empty", ""},
      {"number", 1},    {"flag", true},
      {"null", nullptr}, {"list", std::vector<std::string>{"abc"}},
      {"object", JsonObject{{"text", "abc"}}},
  };
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"text", "abc"},
      {"empty", ""},
      {"number", std::nullopt},
      {"flag", std::nullopt},
      {"null", std::nullopt},
      {"list", std::nullopt},
      {"object", std::nullopt},
      // Unlike FindMember: no other spelling counts.
      {"TEXT", std::nullopt}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string* found = TextMember(object, c.name);
    EXPECT_EQ(found != nullptr ? std::optional<std::string>(*found) : std::nullopt, c.expected);
  }
}

TEST(EncodeJson, EscapesTextsAndKeysForConfigurationFiles) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls in lower-case hex", std::string("\0\x01\x0b\x1b\x1f", 5), R"("\u0000\u0001\u000b\u001b\u001f")"},
      {"HTML-sensitive characters", "<a href=\"x?a=1&b=2\">", R"("\u003ca href=\"x?a=1\u0026b=2\"\u003e")"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
      {"DEL, slash and non-ASCII as they are", "\x7f/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
       "\"\x7f/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
      {"a stray byte", "a\xFFz", R"("a\ufffdz")"},
      {"a lone continuation byte", "\x80", R"("\ufffd")"},
      {"each byte of a truncated sequence", "\xE2\x82z", R"("\ufffd\ufffdz")"},
      {"a sequence cut by the end of the text", "z\xF0\x9F\x98", R"("z\ufffd\ufffd\ufffd")"},
      {"each byte of an overlong form", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"each byte of an encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"each byte beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compact(c.text), c.written);
    EXPECT_EQ(Indented(c.text), c.written);
    EXPECT_EQ(Compact(JsonObject{{c.text, 1}}), "{" + c.written + ":1}");
  }
}

TEST(EncodeJson, WritesNumbersInTheShortestFormThatReadsBack) {
  struct Case {
    const char* name;
    JsonValue value;
    std::string written;
  };
  const Case cases[] = {
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"integral double", 42.0, "42"},
      {"built integer", 42, "42"},
      {"negative fraction", -1.5, "-1.5"},
      {"one tenth", 0.1, "0.1"},
      {"largest plain value", 999999999999999868928.0, "999999999999999900000"},
      {"1e20 is plain", 1e20, "100000000000000000000"},
      {"1e21 takes an exponent", 1e21, "1e+21"},
      {"a literal that rounds to 1e21", 999999999999999999999.0, "1e+21"},
      {"1e-6 is plain", 1e-6, "0.000001"},
      {"1e-7 takes an exponent", 1e-7, "1e-7"},
      {"mantissa with a fraction", 1.5e-7, "1.5e-7"},
      {"negative small", -1.25e-10, "-1.25e-10"},
      {"three-digit exponent", 1e100, "1e+100"},
      {"largest double", 1.7976931348623157e308, "1.7976931348623157e+308"},
      {"smallest subnormal", 4.9406564584124654e-324, "5e-324"},
      {"2^53+1 as a double", 9007199254740993.0, "9007199254740992"},
      {"2^53+1 decoded from text", ParseJson("9007199254740993").value(), "9007199254740992"},
      {"2^53+1 built as an integer", std::int64_t{9007199254740993}, "9007199254740993"},
      {"decoded big integer with zeros after the digits", ParseJson("1234567890123456789").value(),
       "1234567890123456800"},
      {"smallest int64", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"uint64 above the int64 range", std::numeric_limits<std::uint64_t>::max(), "18446744073709552000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compact(c.value), c.written);
    EXPECT_EQ(Indented(c.value), c.written);
    Result<JsonValue> back = ParseJson(c.written);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(SameDouble(*c.value.asNumber(), *back->asNumber()));
  }
}

TEST(EncodeJson, FailsWithoutTextOnValuesJsonCannotHold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  JsonValue tooDeep = 1;
  for (int i = 0; i <= kJsonMaxDepth; ++i) tooDeep = JsonArray{std::move(tooDeep)};
  struct Case {
    const char* name;
    JsonValue value;
    std::string error;
  };
  const Case cases[] = {
      {"NaN", nan, "json: unsupported value: NaN"},
      {"positive infinity", inf, "json: unsupported value: +Inf"},
      {"negative infinity", -inf, "json: unsupported value: -Inf"},
      {"NaN deep inside an object", JsonObject{{"a", 1}, {"b", JsonArray{1, JsonObject{{"c", nan}}}}},
       "json: unsupported value: NaN"},
      {"nesting beyond the limit", tooDeep, "json: value nested deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (JsonLayout layout : {JsonLayout::Compact, JsonLayout::Indented}) {
      Result<std::string> r = EncodeJson(c.value, layout);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(EncodeJson, LaysOutCompactAndIndentedFormsWithMembersInByteOrder) {
  struct Case {
    const char* name;
    JsonValue value;
    std::string compact;
    std::string indented;
  };
  const Case cases[] = {
      {"scalars", JsonArray{nullptr, true, false, "s"}, R"([null,true,false,"s"])",
       "[\n  null,\n  true,\n  false,\n  \"s\"\n]"},
      {"empty containers", JsonObject{{"a", JsonArray{}}, {"b", JsonObject{}}}, R"({"a":[],"b":{}})",
       "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {"empty top-level object", JsonObject{}, "{}", "{}"},
      {"empty top-level list", JsonArray{}, "[]", "[]"},
      {"keys in unsigned byte order", JsonObject{{"b", 1}, {"\xC3\xA9", 2}, {"a", 3}, {"B", 4}, {"_", 5}},
       "{\"B\":4,\"_\":5,\"a\":3,\"b\":1,\"\xC3\xA9\":2}",
       "{\n  \"B\": 4,\n  \"_\": 5,\n  \"a\": 3,\n  \"b\": 1,\n  \"\xC3\xA9\": 2\n}"},
      {"nesting",
       JsonObject{{"l", JsonArray{1, JsonArray{2}, JsonObject{{"k", "v"}}}}, {"o", JsonObject{{"z", nullptr}}}},
       R"({"l":[1,[2],{"k":"v"}],"o":{"z":null}})",
       "{\n"
       "  \"l\": [\n"
       "    1,\n"
       "    [\n"
       "      2\n"
       "    ],\n"
       "    {\n"
       "      \"k\": \"v\"\n"
       "    }\n"
       "  ],\n"
       "  \"o\": {\n"
       "    \"z\": null\n"
       "  }\n"
       "}"},
      {"a request payload built in place",
       JsonObject{{"iKey", "k&1"},
                  {"agentType", "NETWORK_SCANNER"},
                  {"prevCid", nullptr},
                  {"prevIid", std::int64_t{0}},
                  {"macAddresses", std::vector<std::string>{"00:1a:2b:3c:4d:5e"}},
                  {"totalMemory", 16384}},
       R"({"agentType":"NETWORK_SCANNER","iKey":"k\u00261","macAddresses":["00:1a:2b:3c:4d:5e"],)"
       R"("prevCid":null,"prevIid":0,"totalMemory":16384})",
       "{\n"
       "  \"agentType\": \"NETWORK_SCANNER\",\n"
       "  \"iKey\": \"k\\u00261\",\n"
       "  \"macAddresses\": [\n"
       "    \"00:1a:2b:3c:4d:5e\"\n"
       "  ],\n"
       "  \"prevCid\": null,\n"
       "  \"prevIid\": 0,\n"
       "  \"totalMemory\": 16384\n"
       "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compact(c.value), c.compact);
    EXPECT_EQ(Indented(c.value), c.indented);
  }
}

TEST(ParseJson, CanLetOverflowingNumbersThroughAsInfinities) {
  Result<JsonValue> r = ParseJson("{\"a\":[1,-1e400],\"b\":1e999,\"c\":1e-400}", JsonOverflow::Infinity);
  ASSERT_TRUE(r) << r.error().message();
  const JsonObject& object = *r->asObject();
  EXPECT_EQ(*object.at("a").asArray()->at(1).asNumber(), -HUGE_VAL);
  EXPECT_EQ(*object.at("b").asNumber(), HUGE_VAL);
  EXPECT_EQ(*object.at("c").asNumber(), 0.0);
  EXPECT_TRUE(HoldsInfinity(*r));
  EXPECT_FALSE(HoldsInfinity(object.at("c")));
  // The writer refuses what it cannot write back.
  EXPECT_EQ(EncodeJson(*r).error().message(), "json: unsupported value: -Inf");

  // Nothing else is let through: malformed numbers stay errors.
  for (const char* text : {"01e400", "1.e400", "-", "1e", "[1e400"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseJson(text, JsonOverflow::Infinity));
  }
}

TEST(EncodeJson, WritesAServerConfigurationObjectInItsFixedForm) {
  // What the server sends is decoded and written again: its own layout, key order and number
  // spellings do not survive, and integers beyond 2^53 come out as the double they were read as.
  Result<JsonValue> reply = ParseJson(
      "{\"usn\":\"Vantor Update\",\"iid\":12345678901234567890, \"url\":\"https://h/x?a=1&b=<2>\","
      "\"lKey\":\"c\\u00e9\",\"Asn\":\"S\",\"ratio\":2.50E+0,\"tiny\":1E-7,\"list\":[ ],\"sefp\":\"server\"}");
  ASSERT_TRUE(reply) << reply.error().message();
  JsonObject ini = *reply->asObject();
  ini["sefp"] = "Agent\\nx_engine\\nse\\bin";
  EXPECT_EQ(Indented(ini),
            "{\n"
            "  \"Asn\": \"S\",\n"
            "  \"iid\": 12345678901234567000,\n"
            "  \"lKey\": \"c\xC3\xA9\",\n"
            "  \"list\": [],\n"
            "  \"ratio\": 2.5,\n"
            "  \"sefp\": \"Agent\\\\nx_engine\\\\nse\\\\bin\",\n"
            "  \"tiny\": 1e-7,\n"
            "  \"url\": \"https://h/x?a=1\\u0026b=\\u003c2\\u003e\",\n"
            "  \"usn\": \"Vantor Update\"\n"
            "}");
}

}  // namespace
}  // namespace vantor::utils
