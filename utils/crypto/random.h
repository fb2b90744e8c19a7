// Random bytes from the system's cryptographic generator, for names that nobody else on the machine
// can guess in advance. Windows: BCryptGenRandom (random_win.cpp); the native stand-in reads getrandom
// (random_posix.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "utils/error.h"

namespace vantor::utils {

// `count` bytes from the system's generator. Errors read "random bytes: <reason>".
Result<std::string> RandomBytes(size_t count);

// `count` random bytes written as 2 * `count` lower-case hexadecimal digits.
Result<std::string> RandomHex(size_t count);

}  // namespace vantor::utils
