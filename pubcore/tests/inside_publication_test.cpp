// Book addresses the page is handed stay inside the publication whatever the format, and media
// types are read by one rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pubcore/formats.hpp"
#include "testsupport/epub_builder.hpp"

using pubcore::epub::json;
namespace epub = pubcore::epub;

namespace {

// Collects the hrefs of one manifest list in order, so a whole list is compared in a single
// EXPECT_EQ. at() throws if the list is absent, so a manifest without it fails the test instead of
// passing as empty.
std::vector<std::string> hrefs(const json& manifest, const char* list) {
  std::vector<std::string> out;
  // A link without an href shows up as (none) rather than being skipped, so it still breaks the
  // comparison.
  for (const auto& link : manifest.at(list)) out.push_back(link.value("href", std::string("(none)")));
  return out;
}

// Writes the three values into the XML as they stand, with no escaping, so callers must pass text
// free of quotes, ampersands and angle brackets. White space and capitals in the type reach the
// package document unchanged, which the EPUB media type test depends on.
std::string spine_item(const std::string& id, const std::string& href, const std::string& type) {
  return "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + type + "\"/>";
}

}  // namespace

TEST(InsidePublication, AddressesAsThePageResolvesThem) {
  struct Case {
    std::string href;
    bool inside;
  };
  const Case cases[] = {
      {"OEBPS/ch1.xhtml", true},
      {"ch%201.xhtml#p3", true},
      {"a/b:c.xhtml", true},
      {"#frag", true},
      {"http:/127.0.0.1:9/far.xhtml", false},
      {"http:host/x", false},
      {"http://127.0.0.1/x", false},
      {"HTTPS://x", false},
      {"data:text/html,x", false},
      {"javascript:alert(1)", false},
      {" http://x", false},
      {"ht\ttp://x", false},
      {"h\nttp://x", false},
      {"\x01http://x", false},
      {"/root.xhtml", false},
      {"//host/x", false},
      {"\\\\host\\x", false},
      {"", false},
      {"  ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(epub::is_inside_publication(c.href), c.inside) << c.href;
}

// Each format's way to name an outside address: the entry is dropped with a line for the log, the
// book opens with what stays, and a book with nothing left fails.
TEST(InsidePublication, EveryFormatDropsOutsideEntries) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::string> reading_order;
    std::vector<std::string> resources;
    // Empty for a book that must open; the default lets those rows leave it out.
    std::string error = {};
  };
  // The chapter is stored both under OEBPS and at the root, so the href ch1.xhtml names a real
  // entry wherever the package document sits.
  auto epub_files = [](const std::string& package_path, const std::string& manifest, const std::string& spine) {
    return std::vector<std::pair<std::string, std::string>>{
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml", testzip::container_xml(package_path)},
        {package_path, testzip::package_xml("<dc:title>T</dc:title>", manifest, spine)},
        {"OEBPS/ch1.xhtml", testzip::xhtml("one")},
        {"ch1.xhtml", testzip::xhtml("one")},
    };
  };
  const Case cases[] = {
      {"EPUB spine item joined out through the package folder",
       epub_files("OEBPS/p.opf",
                  spine_item("c1", "ch1.xhtml", "application/xhtml+xml") +
                      spine_item("far", "../http:/127.0.0.1:9/far.xhtml", "application/xhtml+xml") +
                      spine_item("img", "../http:/127.0.0.1:9/far.png", "image/png"),
                  "<itemref idref=\"c1\"/><itemref idref=\"far\"/>"),
       {"OEBPS/ch1.xhtml"},
       {}},
      {"EPUB package at the root naming a host",
       epub_files("p.opf",
                  spine_item("c1", "ch1.xhtml", "application/xhtml+xml") +
                      spine_item("far", "http:127.0.0.1:9/x", "application/xhtml+xml"),
                  "<itemref idref=\"c1\"/><itemref idref=\"far\"/>"),
       {"ch1.xhtml"},
       {}},
      {"EPUB whose whole spine leads out",
       epub_files("p.opf", spine_item("far", "http:127.0.0.1:9/x", "application/xhtml+xml"),
                  "<itemref idref=\"far\"/>"),
       {},
       {},
       "readingOrder 비어 있음 (모든 항목이 책 밖을 가리킴)"},
      {"Readium reading order with an absolute URL, and an outside alternate",
       {{"manifest.json",
         R"({"metadata":{"title":"R"},"readingOrder":[{"href":"c.html","type":"text/html"},)"
         R"({"href":"http://127.0.0.1:9/far.html","type":"text/html"}],)"
         R"("resources":[{"href":"a.css","type":"text/css"},)"
         R"({"href":"b.png","type":"image/png","alternate":[{"href":"https://127.0.0.1:9/b.png"}]}]})"},
        {"c.html", "<p>c</p>"}},
       {"c.html"},
       {"a.css"}},
      {"audiobook reading order with an absolute URL",
       {{"publication.json", R"({"name":"A","readingOrder":["t1.mp3",{"url":"http://127.0.0.1:9/t2.mp3"}],)"
                             R"("resources":["data:audio/mpeg,x"]})"},
        {"t1.mp3", "ID3"}},
       {"t1.mp3"},
       {}},
  };
  testzip::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    testzip::ZipWriter z;
    for (const auto& [name, content] : c.files) z.add(name, content);
    // The counter gives each case its own file in the shared folder. EPUBs get the .zip ending
    // too, so the extension does not tell open_any the format.
    const std::string path = (dir / ("b" + std::to_string(n++) + ".zip")).string();
    z.write(path);
    auto book = pubcore::formats::open_any(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(book) << c.what;
      EXPECT_EQ(book.error(), c.error) << c.what;
      // A failed open has no manifest to inspect, so the checks below are for books that opened.
      continue;
    }
    ASSERT_TRUE(book) << c.what << ": " << book.error();
    EXPECT_EQ(hrefs(book->manifest, "readingOrder"), c.reading_order) << c.what;
    EXPECT_EQ(hrefs(book->manifest, "resources"), c.resources) << c.what;
    // Each book that opens here had an outside entry, so an empty log would mean it was dropped
    // silently.
    EXPECT_FALSE(book->dropped.empty()) << c.what;
    for (const auto& line : book->dropped) EXPECT_NE(line.find("책 밖을 가리키는 주소"), std::string::npos) << line;
    // The position list follows the reading order: no run names an outside address.
    EXPECT_EQ(book->positions.json_text().find("127.0.0.1"), std::string::npos) << c.what;
  }
}

// The normal form trims the ends, lower-cases the type and closes the gap before the semicolon,
// but keeps the case of the parameter value: "Audio/Ogg ; codecs=Opus" becomes "audio/ogg;
// codecs=Opus". The essence also leaves out the parameters, giving "audio/ogg". Trimming goes
// beyond ASCII: one row is wrapped in a no-break space and an ideographic space.
TEST(MediaType, OneRuleForEveryDeclaredType) {
  struct Case {
    std::string in, normal, essence;
  };
  const Case cases[] = {
      {"application/xhtml+xml", "application/xhtml+xml", "application/xhtml+xml"},
      {" application/xhtml+xml", "application/xhtml+xml", "application/xhtml+xml"},
      {"\tApplication/XHTML+XML \n", "application/xhtml+xml", "application/xhtml+xml"},
      {"\xC2\xA0text/html\xE3\x80\x80", "text/html", "text/html"},
      {"Audio/Ogg ; codecs=Opus", "audio/ogg; codecs=Opus", "audio/ogg"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(epub::normal_media_type(c.in), c.normal) << c.in;
    EXPECT_EQ(epub::media_type_essence(c.in), c.essence) << c.in;
  }
}

// Declared types with white space or capitals are read as the types they are: the cover is found,
// the table of contents is read from the NCX, and the served manifest and position list carry the
// types written by the one rule.
TEST(MediaType, EpubTypesAreReadAndServedByTheRule) {
  testzip::TempDir dir;
  const std::string manifest = spine_item("c1", "ch1.xhtml", " Application/XHTML+xml ") +
                               spine_item("cov", "cover.png", " Image/PNG") +
                               spine_item("ncx", "toc.ncx", "application/x-dtbncx+xml\t");
  const std::string path = (dir / "t.epub").string();
  testzip::EpubBuilder("OEBPS/p.opf")
      .package(testzip::package_xml("<dc:title>T</dc:title><meta name=\"cover\" content=\"cov\"/>", manifest,
                                    "<itemref idref=\"c1\"/>"))
      .file("OEBPS/ch1.xhtml", testzip::xhtml("one"))
      .file("OEBPS/cover.png", "png")
      .file("OEBPS/toc.ncx", testzip::ncx_xml(testzip::nav_point("One", "ch1.xhtml")))
      .write(path);
  auto book = pubcore::formats::open_any(path);
  ASSERT_TRUE(book) << book.error();
  // On a const json, [] with an absent key is undefined behaviour rather than an insert, which is
  // why toc is asserted to exist before it is indexed.
  const json& m = book->manifest;
  EXPECT_EQ(m["readingOrder"][0]["type"], "application/xhtml+xml");
  // cover_link searches by rel, so the reader must have carried the cover meta, which names the
  // item id cov, over to the image's own link.
  auto cover = epub::cover_link(m);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->first, "OEBPS/cover.png");
  EXPECT_EQ(cover->second, "image/png");
  ASSERT_TRUE(m.contains("toc"));
  // The NCX says ch1.xhtml; the served address is the one joined to the OEBPS folder.
  EXPECT_EQ(m["toc"][0]["href"], "OEBPS/ch1.xhtml");
  EXPECT_NE(book->positions.json_text().find(R"("type":"application/xhtml+xml")"), std::string::npos);
}
