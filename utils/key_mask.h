// Secrets such as the installation key: their masked form, and the one redaction point that every
// output path (each logger, each console and standard-stream writer) passes its text through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor::utils {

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

// `text` with every occurrence of each registered secret replaced by MaskKey of that secret.
std::string Redact(std::string_view text);

}  // namespace vantor::utils
