#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/error.h"

namespace vantor::cli {

// The parsed command line. Feature holds the word as typed, or its agent type once silent mode
// has validated and translated it.
struct CLIOptions {
  std::string IKey;
  std::string Feature;
  bool Silent = false;
  std::string Replace = "N";
};

// The parser ended the run: 0 for a help request, 2 for a syntax error; stderrText holds everything
// it printed, the message line, if any, followed by the usage listing.
struct FlagsExit {
  int exitStatus = 0;
  std::string stderrText;
};

// What ParseFlags decided: the parsed record (validated and translated when Silent is set); one of the
// silent-mode validation messages, for the caller to print as "Error: <message>"; or the parser's end.
using FlagsOutcome = std::variant<CLIOptions, utils::Error, FlagsExit>;

// Parses the process's argument list; args[0] is the program path as started and names the usage
// listing. Never prints and never ends the process itself: the caller acts on the outcome.
FlagsOutcome ParseFlags(const std::vector<std::string>& args);

// Every value a key option may take in `args` (entry 0 is the program path), in each spelling the
// parser reads or refuses, wherever it stands: the entry after -k, -key, --key (any number of
// hyphens) as typed and as the parser stores it, and the text after "=" in -k=X, --key=X, ---key=X.
// For registering with the redaction point before the parser reports anything; a value too many is
// harmless, a value missed is not.
std::vector<std::string> KeyValues(const std::vector<std::string>& args);

// True if the word is exactly NETWORK, ENDPOINT or REMOTE (letter case significant).
bool isValidFeature(std::string_view word);

// True if the word, upper-cased by the Unicode rules, is N, NO, YES or Y. Invalid UTF-8 never matches.
bool isValidReplace(std::string_view word);

// True if the word, upper-cased by the Unicode rules, is YES or Y; false for anything else.
bool CanReplace(std::string_view word);

// The usage listing the parser prints, headed "Usage of <programName>:", every line ending in '\n'.
std::string Usage(std::string_view programName);

}  // namespace vantor::cli
