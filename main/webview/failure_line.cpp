#include "main/webview/failure_line.h"

#include "utils/text.h"

namespace vantor::webview {

std::string QuoteAttributeValue(std::string_view text) {
  std::string quoted = utils::Quote(text);
  // Quoting only ever adds characters, so a quoted form two longer than the text changed nothing
  // inside it: no escape was needed.
  const bool plain = !text.empty() && text.find_first_of(" =\"\\") == std::string_view::npos &&
                     quoted.size() == text.size() + 2;
  return plain ? std::string(text) : quoted;
}

std::string FailedToLoadMessage(std::string_view error) {
  return "ERROR failed to load 2 !BADKEY=" + QuoteAttributeValue(error);
}

}  // namespace vantor::webview
