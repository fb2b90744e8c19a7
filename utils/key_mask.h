// Secrets such as the installation key: their masked form, and the one redaction point that every
// output path (each logger, each console and standard-stream writer) passes its text through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor::utils {

// What stands for a secret, or for the part of it that is not shown.
inline constexpr std::string_view kMaskStars = "********";

// A masked form of `key` that cannot be read back: the first four characters of a key of at least
// twelve ASCII letters, digits, hyphens and underscores, then eight asterisks; only the asterisks for
// any other non-empty key (short, or holding other characters); empty for an empty key. The key's
// length is never shown.
std::string MaskKey(std::string_view key);

// Secrets shorter than this are not redacted in free text: a one-letter key would garble every line.
// Deliberate masking with MaskKey applies to every key whatever its length.
inline constexpr std::size_t kMinimumRedactedLength = 6;

// Registers `secret` for redaction from now on, for the rest of the process. Safe to call from any
// thread; registering the same secret again changes nothing.
void RegisterSecret(std::string_view secret);

// `text` with every occurrence of each registered secret replaced by MaskKey of that secret, in each
// spelling in which a server or a client could echo it: ASCII letters in any case, and any of its
// characters URL-encoded (%XX, either case of hex digits; a blank also as '+') or JSON-escaped
// (\uXXXX, a surrogate pair beyond U+FFFF, \" \\ \/). Text with no secret in it comes back unchanged,
// and a line is passed over byte by byte except where a spelling of a secret could begin.
std::string Redact(std::string_view text);

}  // namespace vantor::utils
