#include "utils/key_mask.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vantor::utils {
namespace {

constexpr size_t kShownCharacters = 4;
// Below this length four shown characters would give away too much of the key.
constexpr size_t kMinimumLengthToShow = 12;
constexpr std::string_view kStars = "********";

bool isPlainKeyCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

struct Secret {
  std::string text;
  std::string masked;
};

struct Secrets {
  std::mutex mutex;
  std::vector<Secret> list;
};

Secrets& secrets() {
  static Secrets registered;
  return registered;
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

void RegisterSecret(std::string_view secret) {
  if (secret.size() < kMinimumRedactedLength) return;
  Secrets& all = secrets();
  std::lock_guard<std::mutex> lock(all.mutex);
  const bool known = std::any_of(all.list.begin(), all.list.end(), [&](const Secret& s) { return s.text == secret; });
  if (known) return;
  all.list.push_back(Secret{std::string(secret), MaskKey(secret)});
  // Longest first, so that a secret holding a shorter one is replaced whole.
  std::sort(all.list.begin(), all.list.end(),
            [](const Secret& a, const Secret& b) { return a.text.size() > b.text.size(); });
}

std::string Redact(std::string_view text) {
  Secrets& all = secrets();
  std::lock_guard<std::mutex> lock(all.mutex);
  std::string out(text);
  for (const Secret& secret : all.list) {
    std::string replaced;
    size_t from = 0;
    for (size_t at = out.find(secret.text); at != std::string::npos; at = out.find(secret.text, from)) {
      replaced.append(out, from, at - from).append(secret.masked);
      from = at + secret.text.size();
    }
    if (from == 0) continue;
    replaced.append(out, from, std::string::npos);
    out = std::move(replaced);
  }
  return out;
}

}  // namespace vantor::utils
