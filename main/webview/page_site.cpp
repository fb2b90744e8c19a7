#include "main/webview/page_site.h"

#include <array>
#include <utility>

namespace vantor::webview {
namespace {

constexpr std::string_view kCommonHeaders = "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff";

std::string_view extensionOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

bool IsPageOrigin(std::string_view uri) {
  if (uri.substr(0, kPageOrigin.size()) != kPageOrigin) return false;
  return uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/';
}

bool IsCompanySite(std::string_view uri) {
  if (!uri.starts_with(kCompanySite)) return false;
  const std::string_view rest = uri.substr(kCompanySite.size());
  return rest.empty() || rest == "/";
}

std::optional<std::string> RequestedFile(std::string_view uri) {
  if (!IsPageOrigin(uri)) return std::nullopt;
  std::string_view path = uri.substr(kPageOrigin.size());
  const size_t end = path.find_first_of("?#");
  if (end != std::string_view::npos) path = path.substr(0, end);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::string("index.html");
  return std::string(path);
}

const EmbeddedFile* FindFile(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const EmbeddedFile& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::string_view ContentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> types = {{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"json", "application/json"},
      {"woff2", "font/woff2"},
  }};
  const std::string_view extension = extensionOf(path);
  for (const auto& [known, type] : types) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

utils::MaybeError CheckPageTree(std::span<const EmbeddedFile> files) {
  if (FindFile(files, "index.html") == nullptr) return utils::Error("the page tree holds no index.html");
  return std::nullopt;
}

SiteResponse AnswerRequest(std::span<const EmbeddedFile> files, std::string_view method, std::string_view uri) {
  SiteResponse response;
  response.headers = std::string(kCommonHeaders);
  if (method != "GET" && method != "HEAD") {
    response.status = 405;
    response.reason = "Method Not Allowed";
    response.headers += "\r\nAllow: GET, HEAD";
    return response;
  }
  const std::optional<std::string> path = RequestedFile(uri);
  const EmbeddedFile* file = path ? FindFile(files, *path) : nullptr;
  if (file == nullptr) return response;
  response.status = 200;
  response.reason = "OK";
  response.headers += "\r\nContent-Type: " + std::string(ContentTypeFor(file->path));
  if (method == "GET") response.body = file->bytes;
  return response;
}

}  // namespace vantor::webview
