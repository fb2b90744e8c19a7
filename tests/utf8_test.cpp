#include "utils/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::utils {
namespace {

TEST(DecodeUtf8, TakesWellFormedSequencesAtTheirBoundsAndNothingElse) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t length;  // 0: not a well-formed sequence
    char32_t code;
  };
  const Case cases[] = {
      {"ASCII", "A", 1, U'A'},
      {"NUL", std::string(1, '\0'), 1, 0},
      {"lowest two-byte", "\xC2\x80", 2, 0x80},
      {"highest two-byte", "\xDF\xBF", 2, 0x7FF},
      {"lowest three-byte", "\xE0\xA0\x80", 3, 0x800},
      {"last before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"highest three-byte", "\xEF\xBF\xBF", 3, 0xFFFF},
      {"lowest four-byte", "\xF0\x90\x80\x80", 4, 0x10000},
      {"highest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"overlong two-byte", "\xC0\xAF", 0, 0},
      {"overlong three-byte", "\xE0\x9F\xBF", 0, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0},
      {"a surrogate", "\xED\xA0\x80", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead byte F5", "\xF5\x80\x80\x80", 0, 0},
      {"a stray continuation byte", "\x80", 0, 0},
      {"cut short", "\xE2\x80", 0, 0},
      {"a continuation byte missing", "\xE2\x28\xA1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Utf8Char> decoded = DecodeUtf8(c.bytes, 0);
    EXPECT_EQ(Utf8SequenceLength(c.bytes, 0), c.length);
    ASSERT_EQ(decoded.has_value(), c.length != 0);
    if (decoded) {
      EXPECT_EQ(decoded->length, c.length);
      EXPECT_EQ(decoded->code, c.code);
    }
  }
}

}  // namespace
}  // namespace vantor::utils
