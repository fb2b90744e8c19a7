#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/output_file.h"

namespace vantor::utils {

class OutputFile::Impl {
 public:
  Impl(std::string path, int fd) : path(std::move(path)), fd(fd) {}
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
  std::string path;
  int fd;
};

OutputFile::OutputFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Result<OutputFile> OutputFile::Create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  return OutputFile(std::make_unique<Impl>(path, fd));
}

MaybeError OutputFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(impl_->fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error("write " + impl_->path + ": " + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

void OutputFile::Close() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  impl_->fd = -1;
}

}  // namespace vantor::utils
