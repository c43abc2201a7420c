#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pubcore/text.hpp"

using pubcore::text::is_valid_utf8;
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
      {"\xE3\x80\x80\xED\x95\x9C\xC2\xA0", "\xED\x95\x9C"},       // U+3000, U+00A0
      {"\xE1\x9A\x80x\xE2\x81\x9F", "x"},                          // U+1680, U+205F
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
