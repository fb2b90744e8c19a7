// Kept apart from path.cpp: std::filesystem::path's conversions bring in the standard library's locale
// machinery (about 0.6 MB in the static Windows build). A program that never calls these does not link
// this file out of the static library, and so none of that.
#include "utils/path.h"

namespace vantor::utils {

std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace vantor::utils
