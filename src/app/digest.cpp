/*
 * Wraps OpenSSL's EVP digest calls for SHA-256, either whole in one call or as a stream: the
 * constructor starts a context, update feeds it and finish_hex closes it.
 */
#include "app/digest.hpp"

#include <openssl/evp.h>

#include "pubcore/text.hpp"

namespace app_lib {

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return pubcore::text::hex_digits({digest, length});
}

Sha256Stream::Sha256Stream() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    // Null is what ready() tests. It also leaves the destructor nothing to release, so the context
    // freed above is not freed twice.
    context = nullptr;
  }
  context_ = context;
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256Stream::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

std::string Sha256Stream::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length);
  return pubcore::text::hex_digits({digest, length});
}

}  // namespace app_lib
