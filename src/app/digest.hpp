// SHA-256 as the program writes it everywhere: 64 lower-case hexadecimal digits, computed in one
// call or fed in pieces while data streams past.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace app_lib {

// The SHA-256 of `data`; empty if the crypto library cannot provide it.
std::string sha256_hex(std::string_view data);

// A SHA-256 computed over pieces handed in one after another.
class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  ~Sha256Stream();
  // False when the crypto library could not start the digest; nothing else works then.
  bool ready() const { return context_ != nullptr; }
  void update(const void* data, std::size_t size);
  // The digest of every piece so far; the stream takes no more pieces after it.
  std::string finish_hex();

 private:
  void* context_ = nullptr;
};

}  // namespace app_lib
