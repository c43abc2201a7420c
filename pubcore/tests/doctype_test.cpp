// The internal subset of a document type declaration taken out, everything else kept.
#include <gtest/gtest.h>

#include <string>

#include "pubcore/doctype.hpp"

using pubcore::Bytes;

namespace {

// Checks that without_internal_subset removes the bracketed part of a document type declaration
// and leaves the other bytes as they were, or reports an error when it cannot read that far.
// Inputs are built as bytes by small helpers, run through tables of cases, and compared exactly,
// in single-byte text and in UTF-16.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The same text in UTF-16 code units, little or big end first, with or without a byte order mark.
Bytes utf16(std::string_view ascii, bool little, bool bom) {
  Bytes out;
  if (bom) out = little ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
  for (char c : ascii) {
    const auto b = static_cast<std::uint8_t>(c);
    // Valid for ASCII input only, where the high byte is zero: "A" becomes 41 00 little end first
    // and 00 41 big end first.
    if (little) out.insert(out.end(), {b, 0});
    else out.insert(out.end(), {0, b});
  }
  return out;
}

// Each entity repeats the one before it ten times, so a single &c; would expand to 10 * 10 * 10 =
// 1000 characters.
constexpr const char* kLaughs =
    "<!DOCTYPE html [<!ENTITY a \"xxxxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>";

}  // namespace

TEST(WithoutInternalSubset, OnlyTheSubsetGoes) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // The reference to &c; must survive although its declaration is removed: the body is not
  // rewritten.
  const std::string body = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>&c;</p></body></html>";
  // The space before "[" stays in the expected output, giving "<!DOCTYPE html >". Several inputs
  // place brackets in quotes, comments or instructions, where they must neither open nor close a
  // subset.
  const Case cases[] = {
      {"entities expanding into each other", std::string(kLaughs) + body, "<!DOCTYPE html >" + body},
      {"public identifier kept",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
       "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\" [<!ENTITY x \"y\">]>\n<html/>",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
       "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\" >\n<html/>"},
      {"\"[\" inside an identifier is no subset", "<!DOCTYPE a SYSTEM \"x[y].dtd\"><a/>",
       "<!DOCTYPE a SYSTEM \"x[y].dtd\"><a/>"},
      {"\"]\" inside quoted values, a comment and an instruction",
       "<!DOCTYPE a [<!ENTITY q \"]>\"><!ENTITY r ']'><!-- ]> --><?pi ]> ?><!ENTITY s \"&q;\">]><a>]]&gt;</a>",
       "<!DOCTYPE a ><a>]]&gt;</a>"},
      {"comment and instruction before the declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- <!DOCTYPE x [ --><?pi [ ?>\n<!DOCTYPE a [<!ENTITY e \"1\">]><a/>",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- <!DOCTYPE x [ --><?pi [ ?>\n<!DOCTYPE a ><a/>"},
      {"no declaration: a subset-like text in the body stays",
       "<?xml version=\"1.0\"?><a><![CDATA[<!DOCTYPE b [<!ENTITY c \"d\">]>]]></a>",
       "<?xml version=\"1.0\"?><a><![CDATA[<!DOCTYPE b [<!ENTITY c \"d\">]>]]></a>"},
      {"declaration without a subset", "<!DOCTYPE html><html/>", "<!DOCTYPE html><html/>"},
      {"not markup at all", "body { color: red }", "body { color: red }"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    auto got = pubcore::doctype::without_internal_subset(bytes_of(c.in));
    // Stops the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(text_of(*got), c.out) << c.what;
  }
}

TEST(WithoutInternalSubset, Utf16IsReadInItsCodeUnits) {
  const std::string in = std::string(kLaughs) + "<a>&c;</a>";
  // All four combinations run, so the byte order must also be recognised without a mark. The
  // expected text is encoded the same way, which checks that the mark and byte order are kept.
  for (bool little : {true, false}) {
    for (bool bom : {true, false}) {
      auto got = pubcore::doctype::without_internal_subset(utf16(in, little, bom));
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, utf16("<!DOCTYPE html ><a>&c;</a>", little, bom)) << little << bom;
    }
  }
}

TEST(WithoutInternalSubset, UnreadablePrologsAreRefused) {
  // Messages are compared in full, so a change of wording in the library has to be repeated here.
  const std::string unreadable = "문서 앞부분(DTD)을 끝까지 읽을 수 없어 보여 주지 않습니다";
  const std::string encoding = "문서의 문자 인코딩(UTF-32, EBCDIC)은 보여 주지 않습니다";
  struct Case {
    const char* what;
    Bytes in;
    std::string error;
  };
  // In the open-quote case the "]>" belongs to the quoted value and closes nothing. The unmarked
  // UTF-32 input starts with 3C 00, just as little-endian UTF-16 does, so two bytes are not enough
  // to tell them apart.
  const Case cases[] = {
      {"subset never closed", bytes_of("<!DOCTYPE a [<!ENTITY x \"y\">"), unreadable},
      {"quote never closed in the subset", bytes_of("<!DOCTYPE a [<!ENTITY x \"]>\n<a/>"), unreadable},
      {"declaration never closed", bytes_of("<!DOCTYPE a SYSTEM \"x"), unreadable},
      {"comment never closed before it", bytes_of("<!-- <!DOCTYPE a [<!ENTITY x \"y\">]><a/>"), unreadable},
      {"UTF-32", Bytes{0x3C, 0, 0, 0, 0x61, 0, 0, 0}, encoding},
      {"UTF-32 with a mark", Bytes{0, 0, 0xFE, 0xFF, 0, 0, 0, 0x3C}, encoding},
      {"EBCDIC", Bytes{0x4C, 0x6F, 0xA7, 0x94, 0x40}, encoding},
  };
  for (const auto& c : cases) {
    auto got = pubcore::doctype::without_internal_subset(c.in);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
}
