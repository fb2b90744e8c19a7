// The one structured line window mode writes when its window cannot run: level word, message and the
// error as the line's only attribute, which carries no key of its own.
#pragma once

#include <string>
#include <string_view>

namespace vantor::webview {

// `text` as an attribute value: unchanged when it is plain, else quoted as Quote (text.h) quotes a
// value. Plain means non-empty, free of blanks, '=', '"' and '\\', and holding nothing Quote escapes
// (controls, format characters, other separators, invalid UTF-8).
std::string QuoteAttributeValue(std::string_view text);

// The message part of the line (the default logger adds date and time):
//   ERROR failed to load 2 !BADKEY="WebView2 runtime not installed"
std::string FailedToLoadMessage(std::string_view error);

}  // namespace vantor::webview
