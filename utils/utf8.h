// Reading UTF-8 one character at a time, for the places that must tell well-formed text from bytes
// that only look like it before showing or quoting it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantor::utils {

// One well-formed UTF-8 sequence: its length in bytes and the code point it encodes.
struct Utf8Char {
  std::size_t length = 0;
  char32_t code = 0;
};

// The well-formed sequence starting at text[i] (i < text.size()), or nothing when the bytes there do
// not begin one: a stray continuation byte, a sequence cut short, an overlong form, a surrogate or a
// code point above U+10FFFF. An ASCII byte is a sequence of one.
std::optional<Utf8Char> DecodeUtf8(std::string_view text, std::size_t i);

// The length of that sequence, or 0 when the bytes at text[i] do not begin one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

}  // namespace vantor::utils
