// Text helpers shared by the readers and the application: UTF-8 validity, repair and encoding,
// Unicode white space, ASCII case, hexadecimal digits, percent-decoding.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace pubcore::text {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The bytes read as UTF-8, each maximal invalid subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Appends the code point as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t c);

// Whether the code point is Unicode white space (property White_Space).
bool is_unicode_space(char32_t c);
// Byte length of the Unicode white-space character (property White_Space) starting at s[i], or 0.
std::size_t unicode_space_at(std::string_view s, std::size_t i);
// The text without Unicode white space at either end; bytes that are not UTF-8 are never trimmed.
std::string_view trim_unicode_space(std::string_view s);

// Each "%" followed by two hexadecimal digits (either case) becomes that byte; anything else,
// "+" included, stays. The result is bytes, not checked as UTF-8.
std::string percent_decode(std::string_view text);
// percent_decode, then utf8_lossy: the decoded text as a name a person reads.
std::string percent_decode_lossy(std::string_view text);

// ASCII letters A-Z lowered; every other byte, UTF-8 included, is kept.
char lower_ascii(char c);
std::string lower_ascii(std::string_view text);
// Equality and suffix test with ASCII letters compared regardless of case.
bool iequals_ascii(std::string_view a, std::string_view b);
bool iends_with_ascii(std::string_view text, std::string_view suffix);

// Two hexadecimal digits per byte, lower-case letters unless Upper is asked for.
enum class HexLetters { Lower, Upper };
std::string hex_digits(std::span<const unsigned char> bytes, HexLetters letters = HexLetters::Lower);

}  // namespace pubcore::text
