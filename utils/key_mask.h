// The installation key is a credential: every line that would show it shows this instead.
#pragma once

#include <string>
#include <string_view>

namespace vantor::utils {

// A masked form of `key` that cannot be read back: the first four characters of a key of at least
// twelve ASCII letters, digits, hyphens and underscores, then eight asterisks; only the asterisks for any other non-empty key
// (short, or holding other characters); empty for an empty key. The key's length is never shown.
std::string MaskKey(std::string_view key);

}  // namespace vantor::utils
