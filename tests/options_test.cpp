#include "src/cli/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantor::cli {
namespace {

const std::string kProgram = "C:\\Tools\\VantorInstaller.exe";

// ParseFlags's outcome with each of its three kinds in a member of its own, absent unless it is that kind.
struct Parsed {
  std::optional<CLIOptions> options;
  std::optional<std::string> error;
  std::optional<int> exitStatus;
  std::string stderrText;
};

Parsed parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kProgram);
  const FlagsOutcome outcome = ParseFlags(arguments);
  Parsed parsed;
  if (const CLIOptions* options = std::get_if<CLIOptions>(&outcome)) parsed.options = *options;
  if (const utils::Error* error = std::get_if<utils::Error>(&outcome)) parsed.error = error->message();
  if (const FlagsExit* exit = std::get_if<FlagsExit>(&outcome)) {
    parsed.exitStatus = exit->exitStatus;
    parsed.stderrText = exit->stderrText;
  }
  return parsed;
}

TEST(Usage, ListsTheOptionsAlphabeticallyInTheClassicLayout) {
  const std::string expected =
      "Usage of C:\\Tools\\VantorInstaller.exe:\n"
      "  -f string\n"
      "    \tInstallation feature (NETWORK, REMOTE, ENDPOINT) (shorthand)\n"
      "  -feature string\n"
      "    \tInstallation feature (NETWORK, REMOTE, ENDPOINT)\n"
      "  -k string\n"
      "    \tInstallation key (shorthand)\n"
      "  -key string\n"
      "    \tInstallation key\n"
      "  -replace string\n"
      "    \tReplace Existing Installation (YES, Y, NO, N) (default \"N\")\n"
      "  -s\tRun in silent mode (CLI) (shorthand)\n"
      "  -silent\n"
      "    \tRun in silent mode (CLI)\n";
  EXPECT_EQ(Usage(kProgram), expected);
}

TEST(ParseFlags, ReturnsTheOptionsAsGivenAndTranslatesTheFeatureOnlyInSilentMode) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    CLIOptions expected;
  };
  const Case cases[] = {
      {"short silent options with separate values",
       {"-s", "-k", "KEY-1", "-f", "NETWORK"}, {"KEY-1", "NETWORK_SCANNER", true, "N"}},
      {"double-hyphen options, one with its value after an equals sign",
       {"--silent", "--key=KEY-1", "--feature", "ENDPOINT", "--replace", "yes"},
       {"KEY-1", "GENERIC_AGENT", true, "yes"}},
      {"remote feature with a mixed-case no",
       {"-s", "-k", "KEY-1", "-f", "REMOTE", "-replace", "nO"}, {"KEY-1", "REMOTE_SCANNER", true, "nO"}},
      {"replace word whose long s upper-cases to S",
       {"-s", "-k", "KEY-1", "-f", "NETWORK", "-replace", "ye\u017F"},
       {"KEY-1", "NETWORK_SCANNER", true, "ye\u017F"}},
      {"no argument after the program path", {}, {"", "", false, "N"}},
      {"without silent mode nothing is tested or translated",
       {"-f", "network", "-replace", "maybe"}, {"", "network", false, "maybe"}},
      {"without silent mode a valid word is not translated either",
       {"-k", "KEY-1", "-feature", "NETWORK"}, {"KEY-1", "NETWORK", false, "N"}},
      {"the later of the two key options wins", {"-k", "KEY-1", "-key", "KEY-2"}, {"KEY-2", "", false, "N"}},
      {"the later of the two key options wins the other way round",
       {"-key", "KEY-2", "-k", "KEY-1"}, {"KEY-1", "", false, "N"}},
      {"a separate value beginning with two hyphens loses one", {"-k", "--secret"}, {"-secret", "", false, "N"}},
      {"a value after an equals sign keeps both hyphens", {"-k=--secret"}, {"--secret", "", false, "N"}},
      {"a value splits off at the first equals sign only", {"-key=a=b"}, {"a=b", "", false, "N"}},
      {"an empty value after an equals sign", {"-feature=", "-k", ""}, {"", "", false, "N"}},
      {"a text option takes the next entry even when it looks like an option",
       {"-k", "-s"}, {"-s", "", false, "N"}},
      {"a first word that is not an option stops parsing", {"install", "-s", "-k", "KEY-1"}, {"", "", false, "N"}},
      {"a lone hyphen stops parsing", {"-k", "KEY-1", "-", "-s"}, {"KEY-1", "", false, "N"}},
      {"a lone double hyphen stops parsing", {"-k", "KEY-1", "--", "-s"}, {"KEY-1", "", false, "N"}},
      {"a triple hyphen is consumed and stops parsing", {"-k", "KEY-1", "---", "-s"}, {"KEY-1", "", false, "N"}},
      {"three hyphens before a name still name the option", {"---key", "KEY-1"}, {"KEY-1", "", false, "N"}},
      {"entries after a stop are ignored even when malformed", {"stop", "-x", "-=y"}, {"", "", false, "N"}},
      {"silent can be cleared again", {"-s", "-silent=false"}, {"", "", false, "N"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed outcome = parse(c.args);
    ASSERT_TRUE(outcome.options.has_value());
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_FALSE(outcome.exitStatus.has_value());
    EXPECT_EQ(outcome.stderrText, "");
    EXPECT_EQ(outcome.options->IKey, c.expected.IKey);
    EXPECT_EQ(outcome.options->Feature, c.expected.Feature);
    EXPECT_EQ(outcome.options->Silent, c.expected.Silent);
    EXPECT_EQ(outcome.options->Replace, c.expected.Replace);
  }
}

TEST(ParseFlags, AcceptsExactlyTheClassicBooleanWords) {
  struct Case {
    const char* value;
    bool silent;
  };
  const Case cases[] = {
      {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Parsed outcome = parse({std::string("-s=") + c.value, "-k", "KEY-1", "-f", "REMOTE"});
    ASSERT_TRUE(outcome.options.has_value());
    EXPECT_EQ(outcome.options->Silent, c.silent);
    EXPECT_EQ(outcome.options->Feature, c.silent ? "REMOTE_SCANNER" : "REMOTE");
  }
  for (const char* value : {"yes", "TRue", "2", "", " true"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse({std::string("-s=") + value}).exitStatus, 2);
  }
}

TEST(ParseFlags, ReportsOnlyTheFirstFailingSilentModeCheck) {
  const std::string missingKey = "installation key is required in silent mode";
  const std::string badFeature = "invalid feature. Must be one of: NETWORK, REMOTE, ENDPOINT";
  const std::string badReplace = "invalid replace. Must be one of: YES, NO, Y, N";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"missing key comes before a bad replace word", {"-s", "-f", "NETWORK", "-replace", "maybe"}, missingKey},
      {"an empty key counts as missing", {"-s", "-k=", "-f", "NETWORK"}, missingKey},
      {"a word after -s stops parsing before the key", {"-s", "false", "-k", "KEY-1"}, missingKey},
      {"an empty feature comes before a bad replace word", {"-s", "-k", "KEY-1", "-replace", "maybe"}, badFeature},
      {"letter case matters for the feature", {"-s", "-k", "KEY-1", "-f", "network"}, badFeature},
      {"GENERIC has a table row but is not accepted", {"-s", "-k", "KEY-1", "-f", "GENERIC"}, badFeature},
      {"an agent type is not a feature word", {"-s", "-k", "KEY-1", "-f", "NETWORK_SCANNER"}, badFeature},
      {"a replace word outside the four", {"-s", "-k", "KEY-1", "-f", "NETWORK", "-replace", "Maybe"}, badReplace},
      {"an empty replace word", {"-s", "-k", "KEY-1", "-f", "NETWORK", "-replace", ""}, badReplace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed outcome = parse(c.args);
    EXPECT_FALSE(outcome.options.has_value());
    EXPECT_FALSE(outcome.exitStatus.has_value());
    EXPECT_EQ(outcome.stderrText, "");
    EXPECT_EQ(outcome.error, c.error);
  }
}

TEST(ParseFlags, EndsWithStatusTwoPrintingTheMessageAndTheUsageOnSyntaxErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"unknown option", {"-x"}, "flag provided but not defined: -x"},
      {"unknown option named without hyphens or value", {"--x=1"}, "flag provided but not defined: -x"},
      {"option names are case-sensitive", {"-S"}, "flag provided but not defined: -S"},
      {"there is no short replace option", {"-r", "Y"}, "flag provided but not defined: -r"},
      {"unknown option after valid ones", {"-s", "-k", "KEY-1", "-y"}, "flag provided but not defined: -y"},
      {"key option last without a value", {"-k"}, "flag needs an argument: -k"},
      {"long feature option last without a value", {"--feature"}, "flag needs an argument: -feature"},
      {"boolean value outside the accepted words", {"-s=maybe"}, "invalid boolean value \"maybe\" for -s: parse error"},
      {"empty boolean value", {"--silent="}, "invalid boolean value \"\" for -silent: parse error"},
      {"boolean value holding an equals sign", {"-s=a=b"}, "invalid boolean value \"a=b\" for -s: parse error"},
      {"entry starting with an equals sign", {"-=x"}, "bad flag syntax: -=x"},
      {"double-hyphen entry is reported as rewritten", {"--=x"}, "bad flag syntax: -=x"},
      {"four hyphens leave three after the rewrite", {"----k"}, "bad flag syntax: ---k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed outcome = parse(c.args);
    EXPECT_FALSE(outcome.options.has_value());
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(outcome.stderrText, c.message + "\n" + Usage(kProgram));
  }
}

// An entry that may carry a key never shows it: the part that may be the key is masked (after "=",
// as the start line masks a key; glued to the letter, by asterisks alone). Entries that carry none
// keep their exact texts, with control and format characters escaped.
TEST(ParseFlags, NeverEchoesAKeyInASyntaxError) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"a key glued to -k", {"-kSECRET"}, "flag provided but not defined: -k********"},
      {"a long plain key glued to -k shows none of itself", {"-kSECRETKEY-0123456789"},
       "flag provided but not defined: -k********"},
      {"a long plain key after -key= shows its start as the start line does", {"----key=SECRETKEY-0123456789"},
       "bad flag syntax: ---key=SECR********"},
      {"a key glued to -key", {"-keySECRET"}, "flag provided but not defined: -k********"},
      {"a key glued to --k, with a value", {"--kSECRET=x"}, "flag provided but not defined: -k********"},
      {"a one-letter key glued to -k", {"-kx"}, "flag provided but not defined: -k********"},
      {"a key glued to -k with three hyphens", {"---kSECRET"}, "flag provided but not defined: -k********"},
      {"-key= with four hyphens", {"----key=SECRET"}, "bad flag syntax: ---key=********"},
      {"-k= with four hyphens", {"----k=SECRET"}, "bad flag syntax: ---k=********"},
      {"a key glued to -k with four hyphens", {"----kSECRET"}, "bad flag syntax: ---k********"},
      {"nothing after -key= with four hyphens", {"----key="}, "bad flag syntax: ---key="},
      {"-k alone with four hyphens carries no key", {"----k"}, "bad flag syntax: ---k"},
      {"-key alone with four hyphens carries no key", {"----key"}, "bad flag syntax: ---key"},
      {"an option that does not begin with k", {"-xSECRET"}, "flag provided but not defined: -xSECRET"},
      {"upper-case K is another option", {"-KSECRET"}, "flag provided but not defined: -KSECRET"},
      {"control characters in an option name", {"-x\x1b[31m\r\n"}, R"(flag provided but not defined: -x\x1b[31m\r\n)"},
      {"a right-to-left override in bad syntax", {"-=\u202eexe"}, R"(bad flag syntax: -=\u202eexe)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed outcome = parse(c.args);
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(outcome.stderrText, c.message + "\n" + Usage(kProgram));
  }
}

TEST(KeyValues, FindsEveryValueAKeyOptionTakesInAnySpelling) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"-k X", {"-k", "K1"}, {"K1", "K1"}},
      {"--key X", {"--key", "K2"}, {"K2", "K2"}},
      {"-k=X and --key=X", {"-k=K3", "--key=K4"}, {"K3", "K4"}},
      {"---key=X, and ----key=X, which the parser refuses", {"---key=K5", "----key=K5b"}, {"K5", "K5b"}},
      {"a value that loses a hyphen when stored", {"-k", "--K6"}, {"--K6", "-K6"}},
      {"a value holding =", {"-key=K7=x"}, {"K7=x"}},
      {"repeated, each value", {"-key=K8", "-key=K9", "-k", "K10"}, {"K8", "K9", "K10", "K10"}},
      {"after the entry where parsing stops, too", {"install", "-k", "K11"}, {"K11", "K11"}},
      {"after an error, too", {"-x", "-k=K12"}, {"K12"}},
      {"-k last, without a value", {"-k"}, {}},
      {"the value of another option", {"-f", "-k", "-replace=K13"}, {"-replace=K13", "-replace=K13"}},
      {"other options and glued forms", {"-feature=K14", "-kK15", "-keys", "K16", "k", "K17"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), kProgram);
    EXPECT_EQ(KeyValues(args), c.values);
  }
}

TEST(ParseFlags, EndsWithStatusZeroPrintingOnlyTheUsageOnHelp) {
  const std::vector<std::vector<std::string>> requests = {
      {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-h=1"}, {"-k", "KEY-1", "-help"}, {"-help", "-x"},
  };
  for (const std::vector<std::string>& args : requests) {
    SCOPED_TRACE(args.front() + " ... (" + std::to_string(args.size()) + " entries)");
    const Parsed outcome = parse(args);
    EXPECT_FALSE(outcome.options.has_value());
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.stderrText, Usage(kProgram));
  }
}

TEST(ParseFlags, QuotesABadBooleanValueSoThatTheMessageStaysOneVisibleLine) {
  struct Case {
    const char* name;
    std::string value;
    std::string quoted;
  };
  const Case cases[] = {
      {"quote and backslash are escaped", "a\"b\\c", R"("a\"b\\c")"},
      {"C escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other ASCII controls as two hex digits", std::string("\x01\x1f\x7f\0z", 5), R"("\x01\x1f\x7f\x00z")"},
      {"blank and printable Unicode are kept", "x y \u00e9\u4e2d\U0001F600\u0301",
       "\"x y \u00e9\u4e2d\U0001F600\u0301\""},
      {"replacement character written out is kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"non-ASCII controls and spaces as four hex digits", "\u0085\u00a0\u00ad\u200b\u2028\u3000",
       R"("\u0085\u00a0\u00ad\u200b\u2028\u3000")"},
      {"private use and unassigned as four hex digits", "\ue000\u0378", R"("\ue000\u0378")"},
      {"beyond the basic plane as eight hex digits", "\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
      {"invalid bytes one at a time", "\xff" "a\xc3", R"("\xffa\xc3")"},
      {"cut-off sequence followed by ASCII", "\xc3(", R"("\xc3(")"},
      {"overlong encoding", "\xc0\xaf\xe0\x80\xaf", R"("\xc0\xaf\xe0\x80\xaf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed outcome = parse({"-s=" + c.value});
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(outcome.stderrText, "invalid boolean value " + c.quoted + " for -s: parse error\n" + Usage(kProgram));
  }
}

TEST(ReplaceWord, IsValidAndAllowsReplacingByUnicodeUpperCase) {
  struct Case {
    const char* name;
    std::string word;
    bool valid;
    bool canReplace;
  };
  const Case cases[] = {
      {"Y", "Y", true, true},
      {"y", "y", true, true},
      {"YES", "YES", true, true},
      {"mixed-case yes", "yEs", true, true},
      {"N", "N", true, false},
      {"no", "no", true, false},
      {"mixed-case no", "nO", true, false},
      {"long s upper-cases to S", "YE\u017F", true, true},
      {"dotless i upper-cases to I but makes no word", "n\u0131", false, false},
      {"empty", "", false, false},
      {"other word", "maybe", false, false},
      {"longer than yes", "YESS", false, false},
      {"leading blank", " Y", false, false},
      {"trailing blank", "Y ", false, false},
      {"embedded NUL", std::string("Y\0", 2), false, false},
      {"fullwidth Y", "\uff39", false, false},
      {"fullwidth small y", "\uff59", false, false},
      {"y with diaeresis", "\u00ff", false, false},
      {"invalid UTF-8 after y", "y\xff", false, false},
      {"long s cut off", "YE\xc5", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidReplace(c.word), c.valid);
    EXPECT_EQ(CanReplace(c.word), c.canReplace);
  }
}

TEST(FeatureWord, IsValidOnlyForTheThreeWordsInUpperCase) {
  struct Case {
    const char* word;
    bool valid;
  };
  const Case cases[] = {
      {"NETWORK", true},  {"ENDPOINT", true},  {"REMOTE", true},           {"GENERIC", false},
      {"network", false}, {"Remote", false},   {"NETWORK_SCANNER", false}, {"NETWORK ", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(isValidFeature(c.word), c.valid);
  }
}

}  // namespace
}  // namespace vantor::cli
