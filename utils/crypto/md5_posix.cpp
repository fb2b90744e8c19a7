#include <openssl/evp.h>

#include "utils/crypto/md5.h"

namespace vantor::utils {

class Md5::Impl {
 public:
  explicit Impl(EVP_MD_CTX* context) : context(context) {}
  ~Impl() { EVP_MD_CTX_free(context); }
  EVP_MD_CTX* context;
};

Md5::Md5(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

Result<Md5> Md5::New() {
  auto impl = std::make_unique<Impl>(EVP_MD_CTX_new());
  if (impl->context == nullptr || EVP_DigestInit_ex(impl->context, EVP_md5(), nullptr) != 1) {
    return Error("md5: the digest is unavailable");
  }
  return Md5(std::move(impl));
}

MaybeError Md5::Update(std::string_view bytes) {
  if (EVP_DigestUpdate(impl_->context, bytes.data(), bytes.size()) != 1) return Error("md5: update failed");
  return std::nullopt;
}

Result<Md5Digest> Md5::Sum() {
  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->context, digest.data(), &length) != 1 || length != digest.size()) {
    return Error("md5: finishing the digest failed");
  }
  return digest;
}

}  // namespace vantor::utils
