#include "utils/key_mask.h"

#include <gtest/gtest.h>

namespace vantor::utils {
namespace {

TEST(MaskKey, NeverShowsTheKeyOrItsLength) {
  struct Case {
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "********"},
      {"ABCDEFGHIJK", "********"},
      {"ABCDEFGHIJKL", "ABCD********"},
      {"ab12-cd34_ef56-gh78-ij90", "ab12********"},
      {"ABCD EFGH IJKL", "********"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "********"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(MaskKey(c.key), c.want);
  }
}

TEST(Redact, ReplacesEveryOccurrenceOfEachRegisteredSecret) {
  // Secrets stay registered for the process: each case uses its own.
  RegisterSecret("REDACT-ME-0123456789");
  RegisterSecret("REDACT-ME-0123456789");  // a second registration changes nothing
  RegisterSecret("pass word");
  RegisterSecret("abc12");  // too short to redact in free text
  RegisterSecret("");
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"no secret", "nothing to hide", "nothing to hide"},
      {"one occurrence", "key REDACT-ME-0123456789 refused", "key REDA******** refused"},
      {"back to back and at both ends", "REDACT-ME-0123456789REDACT-ME-0123456789 x REDACT-ME-0123456789",
       "REDA********REDA******** x REDA********"},
      {"a secret that does not show its start", "[pass word]", "[********]"},
      {"a short key is left in free text", "abc12 and abc123", "abc12 and abc123"},
      {"a part of a secret is not a secret", "REDACT-ME-012345678", "REDACT-ME-012345678"},
      {"bytes around it are kept", std::string("\0REDACT-ME-0123456789\xff", 22), std::string("\0REDA********\xff", 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Redact(c.text), c.want);
  }
}

}  // namespace
}  // namespace vantor::utils
