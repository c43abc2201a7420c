/*
 * Validates, repairs, builds and trims UTF-8 text, undoes percent-encoding, and offers ASCII-only
 * case handling and hex output. One step function measures the valid sequence or invalid run at an
 * offset; validation, repair and white-space detection all rely on it, so they agree on where
 * characters begin. Percent-decoding yields raw bytes, and UTF-8 repair is a separate pass after
 * it. No state is kept between calls, and trimming returns a view into the caller's text, which
 * must outlive it.
 */
#include "pubcore/text.hpp"

#include <cstddef>

namespace pubcore::text {

namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at s[i], or the length of its maximal invalid subpart negated.
int utf8_step(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) {
    need = 2;
    // After E0, a second byte below A0 would be an overlong form of a shorter sequence.
    lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
  else if (c == 0xED) {
    need = 2;
    // ED followed by A0 or more would encode a surrogate, which UTF-8 forbids.
    hi = 0x9F;
  } else if (c == 0xF0) {
    need = 3;
    // The same overlong rule for four bytes: F0 needs at least 90 next.
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) {
    need = 3;
    // F4 followed by more than 8F would pass U+10FFFF, the last code point.
    hi = 0x8F;
  } else return -1;
  for (int k = 1; k <= need; ++k) {
    if (i + k >= n) return -k;
    const unsigned char d = s[i + k];
    // The narrowed range applies to the second byte alone. For E2 82 41 the third byte fails and
    // the result is -2, so the 41 is left to be read as its own character.
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return -k;
  }
  return need + 1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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
  // A replacement takes three bytes and may stand for a single bad one, so the output can outgrow
  // the input; the slack covers a few of these.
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

// Surrogates and values past U+10FFFF become U+FFFD, so the appended bytes are well-formed.
// U+20AC, for example, splits into 2, 02 and 2C and is written as E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns the byte length of the white-space character starting at `i`, or 0 when there is none,
// including at the end of the text and on invalid bytes.
std::size_t unicode_space_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const int k = utf8_step(p, s.size(), i);
  if (k <= 0) return 0;
  // The lead byte keeps 7 - k payload bits (all 7 for ASCII); each continuation adds six.
  char32_t c = p[i] & (0x7F >> (k == 1 ? 0 : k));
  for (int n = 1; n < k; ++n) c = (c << 6) | (p[i + n] & 0x3F);
  return is_unicode_space(c) ? static_cast<std::size_t>(k) : 0;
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
    // White-space characters take at most three bytes, so three lengths are tried at the end.
    // Stopping at `end - begin` keeps an all-space text from being trimmed twice.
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

// A "%" without two hex digits after it is copied as is: "%2Fa%zz%4" gives "/a%zz%4". One pass
// only, so "%2541" gives "%41"; a plus sign is not turned into a space.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

// Decoding has to finish before the repair, because one character may span several escapes:
// "%ED%95%9C" is a single Hangul syllable.
std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(percent_decode(text)); }

// Independent of the locale and leaves bytes above 7F alone, so UTF-8 sequences survive
// lower-casing.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

bool iends_with_ascii(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

std::string hex_digits(std::span<const unsigned char> bytes, HexLetters letters) {
  const char* digits = letters == HexLetters::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: the byte AF is written as "AF" or "af".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace pubcore::text
