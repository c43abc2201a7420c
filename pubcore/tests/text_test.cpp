#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pubcore/text.hpp"

using pubcore::text::append_utf8;
using pubcore::text::hex_digits;
using pubcore::text::HexLetters;
using pubcore::text::iends_with_ascii;
using pubcore::text::iequals_ascii;
using pubcore::text::is_unicode_space;
using pubcore::text::is_valid_utf8;
using pubcore::text::lower_ascii;
using pubcore::text::percent_decode;
using pubcore::text::percent_decode_lossy;
using pubcore::text::unicode_space_at;
using pubcore::text::utf8_lossy;

// Repair replaces each maximal invalid subpart by one U+FFFD (the count a browser shows), and a
// text is valid exactly when repair leaves it unchanged.
TEST(Text, Utf8RepairReplacesMaximalSubparts) {
  struct Case {
    const char* what;
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ascii", "plain", "plain"},
      {"two bytes", "\xC3\xA9", "\xC3\xA9"},
      {"boundaries", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"overlong two", "\xC0\xAF", R + R},
      {"overlong three", "\xE0\x80\xAF", R + R + R},
      {"overlong four", "\xF0\x80\x80\xAF", R + R + R + R},
      {"high surrogate", "\xED\xA0\x80", R + R + R},
      {"low surrogate", "\xED\xBF\xBF", R + R + R},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"lead past F4", "\xF5\x80", R + R},
      {"never bytes", "\xFE\xFF", R + R},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"cut at end", "\xE0\xA4", R},
      {"cut four at end", "\xF0\x9F\x98", R},
      {"cut before ascii", "\xF0\x9F\x98z", R + "z"},
      {"cut before a new lead", "\xE1\x80\xE1\x80\x80", R + "\xE1\x80\x80"},
      {"lone lead at end", "ok\xC2", "ok" + R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

// White space is Unicode's White_Space set, at either end only; what is not UTF-8 stays.
TEST(Text, TrimUnicodeSpace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xE3\x80\x80\xED\x95\x9C\xC2\xA0", "\xED\x95\x9C"},  // U+3000, U+00A0
      {"\xE1\x9A\x80x\xE2\x81\x9F", "x"},                    // U+1680, U+205F
      {"\xC2\x85\xE2\x80\x80y\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF", "y"},
      {" \t\xE2\x80\xA8 ", ""},
      {"\xE2\x80\x8Bz\xE2\x80\x8B", "\xE2\x80\x8Bz\xE2\x80\x8B"},  // U+200B is not white space
      {"\xFF x \xFE", "\xFF x \xFE"},
      {" \xC2", "\xC2"},
      {"x\xE2\xC2\xA0", "x\xE2"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(pubcore::text::trim_unicode_space(in), out);
  }
}

// The byte test and the code point test name the same characters: every code point's UTF-8 form
// is white space exactly when the code point is, and the set is exactly White_Space.
TEST(Text, UnicodeSpaceBytesAgreeWithCodePoints) {
  const std::vector<char32_t> spaces = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const auto utf8 = [](char32_t c) {
    std::string s;
    append_utf8(s, c);  // surrogates become U+FFFD, which is no space either
    return s;
  };
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::string s = utf8(c);
    const std::size_t at = unicode_space_at("x" + s + "y", 1);
    if (is_unicode_space(c)) {
      found.push_back(c);
      EXPECT_EQ(at, s.size()) << std::hex << static_cast<std::uint32_t>(c);
    } else {
      EXPECT_EQ(at, 0u) << std::hex << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_EQ(found, spaces);
  // A white-space character cut short by the end of the text is not one.
  for (std::string cut : {"\xE3\x80", "\xC2", "\xE2\x80"}) EXPECT_EQ(unicode_space_at(cut, 0), 0u);
  EXPECT_EQ(unicode_space_at(" ", 1), 0u);
}

// A "%" takes the two hexadecimal digits after it, in either case; any other "%" stays, and so
// does "+". The bytes are not checked as UTF-8.
TEST(Text, PercentDecode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%41%4a%4A%6a%6A", "AJJjj"},
      {"%eC%B1%85", "\xEC\xB1\x85"},
      {"%00", std::string(1, '\0')},
      {"x%00y", std::string("x\0y", 3)},
      {"%ff%FE", "\xFF\xFE"},
      {"%", "%"},
      {"a%", "a%"},
      {"%4", "%4"},
      {"ab%4", "ab%4"},
      {"%41", "A"},
      {"%zz", "%zz"},
      {"%g0%0g", "%g0%0g"},
      {"% 41", "% 41"},
      {"%%41", "%A"},
      {"%2541", "%41"},
      {"a+b%2B", "a+b+"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(percent_decode(in), out);
  }
}

// Decoding for display: the decoded bytes repaired, so a stray or cut escape cannot leave
// invalid UTF-8 behind.
TEST(Text, PercentDecodeLossy) {
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%20b.epub", "a b.epub"}, {"%EC%B1%85%201%2Eepub", "\xEC\xB1\x85 1.epub"},
      {"a%FFb", "a" + R + "b"},   {"%E0%A4.epub", R + ".epub"},
      {"%C0%AF", R + R},          {"100%", "100%"},
      {"%zz%4", "%zz%4"},         {"a+b", "a+b"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(percent_decode_lossy(in), out);
  }
}

// Only A-Z change case: the neighbours of the letter ranges and UTF-8 bytes stay, so "É" never
// matches "é" and a multi-byte name is never altered.
TEST(Text, AsciiCase) {
  struct Case {
    std::string text, other;
    std::string lowered;
    bool equal, ends_with;
  };
  const std::vector<Case> cases = {
      {"", "", "", true, true},
      {"Book.EPUB", ".epub", "book.epub", false, true},
      {"book.epub", ".EPUB", "book.epub", false, true},
      {"KO", "ko", "ko", true, true},
      {"@[`{", "@[`{", "@[`{", true, true},
      {"@[", "`{", "@[", false, false},
      {"\xC3\x89", "\xC3\xA9", "\xC3\x89", false, false},
      {"epub", "x.epub", "epub", false, false},
      {"a.epub", "", "a.epub", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.other);
    EXPECT_EQ(lower_ascii(c.text), c.lowered);
    EXPECT_EQ(iequals_ascii(c.text, c.other), c.equal);
    EXPECT_EQ(iends_with_ascii(c.text, c.other), c.ends_with);
  }
}

TEST(Text, HexDigits) {
  const std::vector<unsigned char> bytes = {0x00, 0x0f, 0xa5, 0xff, 0x10};
  EXPECT_EQ(hex_digits(bytes), "000fa5ff10");
  EXPECT_EQ(hex_digits(bytes, HexLetters::Upper), "000FA5FF10");
  EXPECT_EQ(hex_digits({}), "");
}

// Every length boundary, and the values that are no character become U+FFFD.
TEST(Text, AppendUtf8) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {0x00, std::string(1, '\0')},   {0x7F, "\x7F"},           {0x80, "\xC2\x80"},       {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},        {0xCC45, "\xEC\xB1\x85"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& [c, bytes] : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    std::string out = "x";
    append_utf8(out, c);
    EXPECT_EQ(out, "x" + bytes);
  }
}
