// Tables of contents from navigation documents and NCX files.
#include <gtest/gtest.h>

#include "pubcore/epub.hpp"
#include "testsupport/epub_builder.hpp"

using pubcore::epub::json;
namespace epub = pubcore::epub;

namespace {

// Keeps three outcomes apart: a failure, a document without a usable table of contents, and the
// table itself. Object keys print in alphabetical order, so expected strings put children before
// href before title.
std::string dump(const pubcore::Result<std::optional<json>>& j) {
  if (!j) return "error: " + j.error();
  return *j ? (*j)->dump() : "nothing";
}

}  // namespace

// Covers which nav is chosen, which items survive and how links are resolved. A nav typed toc wins
// wherever it stands; without one the first nav is used.
TEST(NavToc, Cases) {
  struct Case {
    const char* what;
    std::string navs;
    const char* expected;
  };
  // Links are resolved against the directory "OEBPS/Text": "../ch1.xhtml" climbs one level to
  // "OEBPS/ch1.xhtml". A bare "#s2" and an empty href stay as written, and "%20" is not decoded.
  // An empty href still counts as a link, so that item is kept, while an a element with no href
  // and no children is dropped.
  const Case cases[] = {
      {"landmarks nav before the toc nav",
       R"(<nav epub:type="landmarks"><ol><li><a href="cover.xhtml">Cover</a></li></ol></nav>)"
       R"(<nav epub:type="toc"><ol><li><a href="ch1.xhtml">One</a></li></ol></nav>)",
       R"([{"href":"OEBPS/Text/ch1.xhtml","title":"One"}])"},
      {"no nav typed exactly toc: the first nav",
       R"(<nav epub:type="toc landmarks"><ol><li><a href="a.xhtml">A</a></li></ol></nav>)"
       R"(<nav epub:type="landmarks"><ol><li><a href="b.xhtml">B</a></li></ol></nav>)",
       R"([{"href":"OEBPS/Text/a.xhtml","title":"A"}])"},
      {"link forms",
       R"(<nav epub:type="toc"><ol><li><a href="ch1.xhtml#s2">a</a></li><li><a href="../ch1.xhtml">b</a></li>)"
       R"(<li><a href="#s2">c</a></li><li><a href="">d</a></li><li><a href="ch%201.xhtml">e</a></li></ol></nav>)",
       R"([{"href":"OEBPS/Text/ch1.xhtml#s2","title":"a"},{"href":"OEBPS/ch1.xhtml","title":"b"},)"
       R"({"href":"#s2","title":"c"},{"href":"","title":"d"},{"href":"OEBPS/Text/ch%201.xhtml","title":"e"}])"},
      {"span heading with children, span and hrefless a without children dropped",
       R"(<nav epub:type="toc"><ol><li><span>Part</span><ol><li><a href="p1.xhtml">P1</a></li></ol></li>)"
       R"(<li><span>Lonely</span></li><li><a>No link</a></li><li>bare text</li></ol></nav>)",
       R"([{"children":[{"href":"OEBPS/Text/p1.xhtml","title":"P1"}],"title":"Part"}])"},
      {"nested markup in a label, whitespace only trimmed at the ends",
       "<nav epub:type=\"toc\"><ol><li><a href=\"i.xhtml\">  1.<span>Intro</span>\n </a></li></ol></nav>",
       R"([{"href":"OEBPS/Text/i.xhtml","title":"1.Intro"}])"},
      {"a nested list inside a div gives no children; non-li children ignored",
       R"(<nav epub:type="toc"><ol><div><li><a href="x.xhtml">X</a></li></div>)"
       R"(<li><a href="a.xhtml">A</a><div><ol><li><a href="b.xhtml">B</a></li></ol></div></li></ol></nav>)",
       R"([{"href":"OEBPS/Text/a.xhtml","title":"A"}])"},
      {"nav without ol", R"(<nav epub:type="toc"><p>nothing</p></nav>)", "nothing"},
      {"nav with only empty items", R"(<nav epub:type="toc"><ol><li><span>x</span></li></ol></nav>)", "nothing"},
      {"no nav at all", R"(<p>hello</p>)", "nothing"},
  };
  for (const auto& c : cases) {
    // When no item survives, the result is "nothing" and not an empty array.
    EXPECT_EQ(dump(epub::parse_nav_toc(testzip::nav_xhtml(c.navs), "OEBPS/Text")), c.expected) << c.what;
  }
}

// A missing end tag, an entity XML does not define and empty input each give an empty optional,
// not an error, so a bad navigation document looks the same as one without a table of contents.
TEST(NavToc, BrokenDocumentsGiveNothing) {
  EXPECT_EQ(dump(epub::parse_nav_toc("<html><nav><ol><li><a href='a'>A</a></li></ol></nav>", "")), "nothing");
  EXPECT_EQ(
      dump(epub::parse_nav_toc("<html><body><nav><ol><li><a href='a'>&nbsp;A</a></li></ol></nav></body></html>", "")),
      "nothing");
  EXPECT_EQ(dump(epub::parse_nav_toc("", "")), "nothing");
}

// Nesting that is too deep costs only the deeper levels; the upper ones must still come back.
TEST(NavToc, DeepNestingIsCut) {
  // Well inside the XML reader's nesting limit, far past any real table of contents.
  std::string open, close;
  // Each round adds two elements, ol and li, so 100 rounds make 200 levels plus the wrapper, below
  // the reader's limit of 256. Many more rounds would make the parse itself fail and test
  // something else.
  for (int i = 0; i < 100; ++i) {
    open += "<ol><li><a href=\"c" + std::to_string(i) + ".xhtml\">L</a>";
    close = "</li></ol>" + close;
  }
  auto toc = epub::parse_nav_toc(testzip::nav_xhtml("<nav>" + open + close + "</nav>"), "");
  // Both layers are checked, the Result and the optional inside it, because the walk below
  // dereferences both.
  ASSERT_TRUE(toc && *toc);
  int depth = 0;
  // Points into toc and moves down through the first item of each level without copying.
  const json* level = &**toc;
  while (!level->empty()) {
    ++depth;
    const json& item = (*level)[0];
    // The last level kept has no "children" key at all, so its absence marks where the cut was
    // made.
    if (!item.contains("children")) break;
    level = &item["children"];
  }
  // The bounds are loose on purpose of the check: a cut at 10 levels or more passes as long as it
  // comes before 100, so the exact limit can change without touching this test.
  EXPECT_GE(depth, 10);
  EXPECT_LT(depth, 100);
}

// The same output form as for navigation documents, built from navPoint elements. A point needs a
// content link or surviving children to be kept.
TEST(Ncx, Cases) {
  using testzip::nav_point;
  struct Case {
    const char* what;
    std::string points;
    const char* expected;
  };
  // The base is "OEBPS", so "../ch2.xhtml" climbs out of it and becomes "ch2.xhtml". A missing
  // label does not drop a point that has content; its title is then the empty string.
  const Case cases[] = {
      {"nested points",
       nav_point("One", "ch1.xhtml", nav_point("One.A", "ch1.xhtml#a")) + nav_point("Two", "../ch2.xhtml"),
       R"([{"children":[{"href":"OEBPS/ch1.xhtml#a","title":"One.A"}],"href":"OEBPS/ch1.xhtml","title":"One"},)"
       R"({"href":"ch2.xhtml","title":"Two"}])"},
      {"a point without content but with children is title-only",
       "<navPoint><navLabel><text> Part </text></navLabel>" + nav_point("In", "in.xhtml") + "</navPoint>",
       R"([{"children":[{"href":"OEBPS/in.xhtml","title":"In"}],"title":"Part"}])"},
      {"a point without content and children is dropped; play order ignored",
       R"(<navPoint playOrder="2"><navLabel><text>x</text></navLabel></navPoint>)" +
           std::string(R"(<navPoint playOrder="9"><content src="z.xhtml"/></navPoint>)"),
       R"([{"href":"OEBPS/z.xhtml","title":""}])"},
      {"empty nav map", "", "nothing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(epub::parse_ncx(testzip::ncx_xml(c.points), "OEBPS")), c.expected) << c.what;
  }
}

TEST(Ncx, DoctypeAndBrokenDocuments) {
  const std::string ncx = testzip::ncx_xml(testzip::nav_point("A", "a.xhtml"));
  // The generated text is cut at "<ncx" because an XML declaration may stand only at the very
  // start, and this prolog brings its own.
  const std::string with_doctype =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE ncx PUBLIC \"-//NISO//DTD ncx 2005-1//EN\" "
      "\"http://www.daisy.org/z3986/2005/ncx-2005-1.dtd\">\n" +
      ncx.substr(ncx.find("<ncx"));
  // With an empty base directory the link comes out without a prefix.
  EXPECT_EQ(dump(epub::parse_ncx(with_doctype, "")), R"([{"href":"a.xhtml","title":"A"}])");
  EXPECT_EQ(dump(epub::parse_ncx("<ncx><navMap>", "")), "nothing");
  // Well-formed but without a navMap, which ends the same way as the unclosed document above.
  EXPECT_EQ(dump(epub::parse_ncx("<ncx/>", "")), "nothing");
}
