#include "utils/key_mask.h"

#include <algorithm>

namespace vantor::utils {
namespace {

constexpr size_t kShownCharacters = 4;
// Below this length four shown characters would give away too much of the key.
constexpr size_t kMinimumLengthToShow = 12;
constexpr std::string_view kStars = "********";

bool isPlainKeyCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

}  // namespace

std::string MaskKey(std::string_view key) {
  if (key.empty()) return "";
  const bool showPrefix =
      key.size() >= kMinimumLengthToShow && std::all_of(key.begin(), key.end(), isPlainKeyCharacter);
  std::string masked = showPrefix ? std::string(key.substr(0, kShownCharacters)) : std::string();
  masked += kStars;
  return masked;
}

}  // namespace vantor::utils
