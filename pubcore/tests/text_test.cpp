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
