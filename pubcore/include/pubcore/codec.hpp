// The table of encoded entries read from an EPUB container's "META-INF/encryption.xml", and the
// decoder for entries stored as Base64.
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "pubcore/result.hpp"

namespace pubcore::codec {

inline constexpr std::string_view kAes256Cbc = "http://www.w3.org/2001/04/xmlenc#aes256-cbc";
inline constexpr std::string_view kBase64 = "urn:x-tarvoviewer:base64";

std::map<std::string, std::string> parse_encryption_xml(std::string_view text);
std::map<std::string, std::string> protection_entries(std::string_view text);

class Codec {
 public:
  virtual ~Codec() = default;
  virtual Result<Bytes> decrypt(const Bytes& bytes) const = 0;
};

class Base64Codec final : public Codec {
 public:
  Result<Bytes> decrypt(const Bytes& bytes) const override;
};

}  // namespace pubcore::codec
