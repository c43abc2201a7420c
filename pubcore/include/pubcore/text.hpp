// Text helpers shared by the readers and the application: UTF-8 validity and repair, Unicode
// white space, percent-decoding.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pubcore::text {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The bytes read as UTF-8, each maximal invalid subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether the code point is Unicode white space (property White_Space).
bool is_unicode_space(char32_t c);
// Byte length of the Unicode white-space character (property White_Space) starting at s[i], or 0.
std::size_t unicode_space_at(std::string_view s, std::size_t i);
// The text without Unicode white space at either end; bytes that are not UTF-8 are never trimmed.
std::string_view trim_unicode_space(std::string_view s);

// Each "%" followed by two hexadecimal digits (either case) becomes that byte; anything else,
// "+" included, stays. The result is bytes, not checked as UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace pubcore::text
