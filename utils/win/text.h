// UTF-8 <-> UTF-16 at the Win32 boundary, and Windows error codes as text.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vantor::win {

// Converts UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);

// Converts UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// The system's message for a Win32 error code, without the trailing line break; "error N" where
// Windows has no text for the code.
std::string ErrorMessage(DWORD code);

}  // namespace vantor::win
