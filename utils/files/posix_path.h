// The native build's stand-in for Windows paths: the same texts, with backslashes read as "/".
#pragma once

#include <algorithm>
#include <string>

namespace vantor::utils {

inline std::string PosixPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace vantor::utils
