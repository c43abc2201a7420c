// Text preparation for the speech engine and the language tag of the page's language text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "supertonic/text.hpp"
#include "tts/tts.hpp"

using app_lib::supertonic::chunk_text;
using app_lib::supertonic::preprocess_text;

// Only the first two letters decide, in either case: "kO-kr" gives "ko", while "xko" has them in
// the wrong place and "k" is too short. Every other language, the empty one included, falls back
// to "en".
TEST(TtsLangTag, KoreanOnlyForKoPrefix) {
  struct Case {
    const char* lang;
    const char* tag;
  };
  const Case cases[] = {{"ko-KR", "ko"}, {"KO", "ko"}, {"ko", "ko"}, {"kO-kr", "ko"}, {"en-US", "en"},
                        {"ja", "en"},    {"k", "en"},  {"", "en"},   {"xko", "en"}};
  for (const auto& c : cases) EXPECT_EQ(app_lib::tts::lang_tag(c.lang), c.tag) << c.lang;
}

TEST(TtsPreprocess, Table) {
  struct Case {
    std::string text;
    const char* tag;
    std::string want;
  };
  const Case cases[] = {
      {"Hello , world", "en", "<en>Hello, world.</en>"},
      {"e.g., this \u2014 that", "en", "<en>for example, this - that.</en>"},
      {"Hi \U0001F600", "en", "<en>Hi.</en>"},
      {"", "en", "<en></en>"},
      {" \t\n\u3000 ", "en", "<en></en>"},
      {"Wait\u2026", "en", "<en>Wait...</en>"},
      {"\u201CQuoted\u201D", "en", "<en>\"Quoted\"</en>"},
      {"It''s  a   test !", "en", "<en>It's a test!</en>"},
      {"a @ b", "en", "<en>a at b.</en>"},
      // Emoji go, the selector and joiner that came with them stay.
      {"ok \u2764\uFE0F\U0001F468\u200D\U0001F469", "en", "<en>ok \uFE0F\u200D.</en>"},
      // Flags, dingbats, backslash and copyright sign are dropped.
      {"a\U0001F1F0\U0001F1F7b\u2702c\\d\u00A9e", "en", "<en>abcde.</en>"},
      // Runs of spaces before punctuation disappear; doubled quotes become one.
      {"x   ; y  :z  'q \"\"w\"\"", "en", "<en>x; y:z'q \"w\"</en>"},
      {"a_b[c]d|e/f#g\u2192h\u2190i`j\u2018k\u2019l", "en", "<en>a b c d e f g h i'j'k'l.</en>"},
      {"see i.e., this", "en", "<en>see that is, this.</en>"},
      {"a\u00A0b\u2013c", "en", "<en>a b-c.</en>"},
      // Hangul syllables decompose into conjoining jamo.
      {"\uD55C", "ko", "<ko>\u1112\u1161\u11AB.</ko>"},
      {"\uB05D\u3002", "ko", "<ko>\u1101\u1173\u11C0\u3002</ko>"},
      {"end\u00BB", "fr", "<fr>end\u00BB</fr>"},
      {"(x)", "en", "<en>(x)</en>"},
  };
  for (const auto& c : cases) {
    auto got = preprocess_text(c.text, c.tag);
    // Stops the test here, because the next line dereferences the result and an error holds no
    // text.
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(TtsPreprocess, UnsupportedTags) {
  // Tags must match exactly: no case folding, no region suffix, no trimming. A page language such
  // as "en-US" therefore has to go through lang_tag first.
  for (const char* tag : {"xx", "EN", "", "en-US", "ko "}) {
    auto got = preprocess_text("text", tag);
    ASSERT_FALSE(got) << tag;
    EXPECT_EQ(got.error(), std::string("unsupported language tag: ") + tag);
  }
  for (const char* tag : {"en", "ko", "ja", "ar", "vi", "na", "uk"}) EXPECT_TRUE(preprocess_text("a", tag)) << tag;
}

TEST(TtsPreprocess, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  auto got = preprocess_text(std::string("a\xff"
                                         "b"),
                             "en");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "<en>a\uFFFDb.</en>");
}

TEST(TtsChunk, Table) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    std::size_t max;
    V want;
  };
  // In the first row the ten-character window "aaaa, bbbb" is cut after its comma, not at the
  // limit. Without a comma or space the cut falls exactly at the limit, so 25 letters give 10, 10
  // and 5. Text that already fits comes back untrimmed, and empty text gives one empty chunk, not
  // none.
  const Case cases[] = {
      {"aaaa, bbbb cccc dddd", 10, V{"aaaa,", "bbbb", "cccc dddd"}},
      {"abcdefghijklmnopqrstuvwxy", 10, V{"abcdefghij", "klmnopqrst", "uvwxy"}},
      {"  abcde  ", 10, V{"  abcde  "}},
      {"", 10, V{""}},
      {"abcdefghij", 10, V{"abcdefghij"}},
      // Ideographic and fullwidth commas cut too; counts are characters, not bytes.
      {"\uAC00\uAC00\u3001\uAC00\uAC00\uAC00\uAC00\uAC00\uFF0C\uAC00\uAC00\uAC00", 5,
       V{"\uAC00\uAC00\u3001", "\uAC00\uAC00\uAC00\uAC00\uAC00", "\uFF0C\uAC00\uAC00\uAC00"}},
      // White space only windows give no chunk.
      {"          abcdefghijk", 10, V{"abcdefghij", "k"}},
      // The comma wins over a later space in the window.
      {"ab, cd ef gh ij", 10, V{"ab,", "cd ef gh", "ij"}},
      {"abc", 1, V{"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_text(c.text, c.max), c.want) << c.text;
}

TEST(TtsChunk, NoChunkExceedsTheLimitAndNothingIsLost) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += (i % 7 == 0) ? "word, " : (i % 3 ? "longerword " : "\uD55C\uAE00 ");
  // A limit of 5 is below the ten letters of "longerword" and forces cuts inside words; the larger
  // ones leave room for cuts at commas and spaces.
  for (std::size_t max : {5u, 13u, 120u, 300u}) {
    std::string joined;
    for (const auto& chunk : chunk_text(text, max)) {
      // Counted after decoding, since a Hangul syllable takes three bytes in UTF-8 and a byte
      // count would go over the limit.
      EXPECT_LE(app_lib::supertonic::to_u32(chunk).size(), max);
      EXPECT_FALSE(chunk.empty());
      joined += chunk;
    }
    std::string letters;
    for (char c : text)
      if (c != ' ') letters += c;
    // Cuts may drop spaces, so both sides are compared without them. Removing them bytewise cannot
    // damage a multi-byte character, which never contains the byte 0x20.
    std::erase(joined, ' ');
    EXPECT_EQ(joined, letters) << max;
  }
}
