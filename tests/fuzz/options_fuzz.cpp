// Fuzzes the command-line parser: the input, split at NUL bytes, is the whole argument list (entry 0
// the program path). Beyond memory errors it checks that every outcome keeps the parser's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "src/cli/options.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantor::cli;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> args;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = input.find('\0', start);
    args.emplace_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }

  const FlagsOutcome outcome = ParseFlags(args);
  const FlagsExit* exit = std::get_if<FlagsExit>(&outcome);
  const vantor::utils::Error* error = std::get_if<vantor::utils::Error>(&outcome);
  const CLIOptions* options = std::get_if<CLIOptions>(&outcome);

  if (exit) {
    const std::string usage = Usage(args[0]);
    check(endsWith(exit->stderrText, usage));
    const std::string_view message =
        std::string_view(exit->stderrText).substr(0, exit->stderrText.size() - usage.size());
    if (exit->exitStatus == 0) {
      check(message.empty());
    } else {
      check(exit->exitStatus == 2);
      check(startsWith(message, "flag provided but not defined: -") ||
            startsWith(message, "flag needs an argument: -") || startsWith(message, "bad flag syntax: -") ||
            startsWith(message, "invalid boolean value \""));
      check(endsWith(message, "\n"));
      // Whatever was typed, the message is one line: a value is quoted, an entry escaped.
      check(message.find('\n') == message.size() - 1 && message.find('\r') == std::string_view::npos);
      // An undefined option that begins with the key's letter shows nothing of what follows it.
      if (startsWith(message, "flag provided but not defined: -k")) {
        std::string_view shown = message.substr(std::string_view("flag provided but not defined: -k").size());
        shown.remove_suffix(1);
        check(shown == "********");
      }
    }
  }

  if (error) {
    check(error->message() == "installation key is required in silent mode" ||
          error->message() == "invalid feature. Must be one of: NETWORK, REMOTE, ENDPOINT" ||
          error->message() == "invalid replace. Must be one of: YES, NO, Y, N");
  }

  if (options && options->Silent) {
    const CLIOptions& opts = *options;
    check(!opts.IKey.empty());
    check(opts.Feature == "NETWORK_SCANNER" || opts.Feature == "GENERIC_AGENT" || opts.Feature == "REMOTE_SCANNER");
    check(isValidReplace(opts.Replace));
  }

  // Every value a key option took is among those found for redaction.
  const std::vector<std::string> keyValues = KeyValues(args);
  if (options && !options->IKey.empty()) {
    bool found = false;
    for (const std::string& value : keyValues) found = found || value == options->IKey;
    check(found);
  }

  check(!CanReplace(input) || isValidReplace(input));
  return 0;
}
