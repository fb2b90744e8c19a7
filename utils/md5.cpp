#include "utils/md5.h"

#include "utils/text.h"

namespace vantor::utils {

std::string HexDigest(std::span<const unsigned char> bytes) { return HexBytes(bytes); }

}  // namespace vantor::utils
