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

TEST(Redact, ReplacesTheSpellingsInWhichAServerWouldEchoASecret) {
  RegisterSecret("Echo-Key_7f3a9Q");          // masked "Echo********"
  RegisterSecret("p\u00e4ss w\u00f6rd/\U0001F511");  // masked "********"
  RegisterSecret("100%\\sure");               // masked "********"
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"in clear", "key Echo-Key_7f3a9Q", "key Echo********"},
      {"upper case", "KEY ECHO-KEY_7F3A9Q!", "KEY Echo********!"},
      {"lower case", "echo-key_7f3a9q", "Echo********"},
      {"URL-encoded, every character, upper-case hex", "iKey=%45%63%68%6F%2D%4B%65%79%5F%37%66%33%61%39%51&x=1",
       "iKey=Echo********&x=1"},
      {"URL-encoded, lower-case hex", "%45%63%68%6f%2d%4b%65%79%5f%37%66%33%61%39%51", "Echo********"},
      {"URL-encoded only where a form encoder would", "k=Echo%2DKey%5F7f3a9Q", "k=Echo********"},
      {"URL-encoded and in another case", "%65CHO-kEY_7F3A9q", "Echo********"},
      {"JSON-escaped, every character",
       R"("\u0045\u0063\u0068\u006f\u002d\u004b\u0065\u0079)" R"(\u005f\u0037\u0066\u0033\u0061\u0039\u0051")",
       R"("Echo********")"},
      {"JSON-escaped, upper-case hex and some characters only", R"(Echo\u002DKey\u005F7f3a9Q)", "Echo********"},
      {"non-ASCII characters URL-encoded, blank as + and %20",
       "p%C3%A4ss+w%c3%b6rd%2F%F0%9F%94%91 and p%C3%A4ss%20w%C3%B6rd/%F0%9F%94%91", "******** and ********"},
      {"non-ASCII characters JSON-escaped, a surrogate pair beyond U+FFFF",
       R"(p\u00e4ss w\u00F6rd\/\ud83d\udd11)", "********"},
      {"a secret holding % and \\ in clear, URL-encoded and JSON-escaped",
       "100%\\sure 100%25%5Csure 100%\\\\sure 100\\u0025\\u005csure", "******** ******** ******** ********"},
      {"a near miss is left alone", "Echo-Key_7f3a9 %45cho-Key_7f3a9R \\u0045cho",
       "Echo-Key_7f3a9 %45cho-Key_7f3a9R \\u0045cho"},
      {"an escape that spells another character is left alone", "%46cho-Key_7f3a9Q", "%46cho-Key_7f3a9Q"},
      {"cut-off escapes are left alone", "Echo-Key_7f3a9%5 \\u00", "Echo-Key_7f3a9%5 \\u00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Redact(c.text), c.want);
  }
}

TEST(Redact, StaysFastOnLinesFullOfEscapesForASecretFullOfThem) {
  // Each '%' of this secret may be spelt '%' or "%25": a line of "%25" would otherwise make the
  // search try every combination. The budget keeps it quick; the clear spelling is still found.
  const std::string secret = "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%x";
  RegisterSecret(secret);
  std::string line;
  for (int i = 0; i < 200; ++i) line += "%25";
  EXPECT_EQ(Redact(line), line);
  EXPECT_EQ(Redact("a" + secret + "b"), "a********b");
}

}  // namespace
}  // namespace vantor::utils
