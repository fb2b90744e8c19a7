#include "utils/crypto/random.h"

#include <cstdio>

namespace vantor::utils {

Result<std::string> RandomHex(size_t count) {
  Result<std::string> bytes = RandomBytes(count);
  if (!bytes) return bytes.error();
  std::string text;
  text.reserve(count * 2);
  for (unsigned char byte : *bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text.append(digits, 2);
  }
  return text;
}

}  // namespace vantor::utils
