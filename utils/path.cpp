#include "utils/path.h"

#include <vector>

namespace vantor::utils {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the volume prefix: "C:" or "\\server\share"; 0 when there is none.
size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 2;
  }
  if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    size_t end = path.find_first_of("\\/", 2);
    if (end == std::string_view::npos) return path.size();
    end = path.find_first_of("\\/", end + 1);
    return end == std::string_view::npos ? path.size() : end;
  }
  return 0;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const size_t volume = volumeLength(path);
  std::string result(path.substr(0, volume));
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = path.substr(volume);
  const bool rooted = !rest.empty() && isSeparator(rest.front());

  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == ".") {
      // Doubled separators and current-folder parts say nothing.
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }

  if (rooted) result += '\\';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '\\';
    result += parts[i];
  }
  if (result.empty()) return ".";
  return result;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  if (joined.empty()) return "";
  return CleanPath(joined);
}

std::string ParentPath(std::string_view path) {
  const std::string clean = CleanPath(path);
  const size_t volume = volumeLength(clean);
  const size_t separator = clean.rfind('\\');
  if (separator == std::string::npos || separator < volume) return volume > 0 ? clean.substr(0, volume) : ".";
  if (separator == volume) return clean.substr(0, volume + 1);
  return clean.substr(0, separator);
}

std::string TrimTrailingSeparator(std::string path) {
  const bool driveRoot = path.size() == 3 && path[1] == ':' && isSeparator(path[2]);
  if (!driveRoot && path.size() > 1 && isSeparator(path.back())) path.pop_back();
  return path;
}

}  // namespace vantor::utils
