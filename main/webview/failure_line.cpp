#include "main/webview/failure_line.h"

#include <cstdio>

#include "utils/utf8.h"

namespace vantor::webview {
namespace {

bool needsQuotes(std::string_view text) {
  if (text.empty()) return true;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= ' ' || c == '=' || c == '"' || c == '\\' || c == 0x7F) return true;
    const size_t length = utils::Utf8SequenceLength(text, i);
    if (length == 0) return true;
    i += length;
  }
  return false;
}

}  // namespace

std::string QuoteAttributeValue(std::string_view text) {
  if (!needsQuotes(text)) return std::string(text);
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = utils::Utf8SequenceLength(text, i);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c < ' ' || c == 0x7F || length == 0) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      quoted += escape;
    } else {
      quoted.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
  }
  quoted += '"';
  return quoted;
}

std::string FailedToLoadMessage(std::string_view error) {
  return "ERROR failed to load 2 !BADKEY=" + QuoteAttributeValue(error);
}

}  // namespace vantor::webview
