#include "pubcore/text.hpp"

#include <cstddef>

namespace pubcore::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at s[i], or the length of its maximal invalid subpart negated.
int utf8_step(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else return -1;
  for (int k = 1; k <= need; ++k) {
    if (i + k >= n) return -k;
    const unsigned char d = s[i + k];
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return -k;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    const int k = utf8_step(s, bytes.size(), i);
    if (k < 0) return false;
    i += static_cast<std::size_t>(k);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Nearly every text is valid; it is copied once without the per-sequence appends.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    const int k = utf8_step(s, bytes.size(), i);
    if (k > 0) {
      out.append(bytes.data() + i, static_cast<std::size_t>(k));
      i += static_cast<std::size_t>(k);
    } else {
      out += kReplacement;
      i += static_cast<std::size_t>(-k);
    }
  }
  return out;
}

std::size_t unicode_space_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) -> unsigned char {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t len = unicode_space_at(s, begin);
    if (len == 0) break;
    begin += len;
  }
  // A white-space encoding begins with a lead byte, so a suffix matching one is a whole character.
  std::size_t end = s.size();
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::size_t len = 1; len <= 3 && len <= end - begin; ++len) {
      if (unicode_space_at(s.substr(0, end), end - len) == len) {
        end -= len;
        trimmed = true;
        break;
      }
    }
  }
  return s.substr(begin, end - begin);
}

}  // namespace pubcore::text
