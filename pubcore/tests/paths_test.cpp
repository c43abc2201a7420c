/*
 * Checks, from tables of input and expected result, the string helpers that turn addresses written
 * in a book into archive entry names and types, along with the lookup of a cover and the reading
 * of XML text. The path helpers form a chain: the folder of OEBPS/content.opf is OEBPS, a relative
 * href is joined to it, and the joined address is decoded last to find the zip entry. Joining must
 * leave escapes and fragments alone, since decoding is a separate step. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include "pubcore/epub.hpp"

using namespace pubcore::epub;

// The href is cut at the first ? or #, whichever comes first, and its percent escapes are decoded.
// Malformed escapes stay as written, a plus is not a space, and a leading slash is kept. %E0%A4 is
// a UTF-8 sequence cut short and becomes a single U+FFFD.
TEST(Paths, ZipEntryPath) {
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Text/ch%201.xhtml#p3", "Text/ch 1.xhtml"},
      {"a?b#c", "a"},
      {"a#b?c", "a"},
      {"#top", ""},
      {"?v=1", ""},
      {"", ""},
      {"100%", "100%"},
      {"%zz%2", "%zz%2"},
      {"%4a%4A", "JJ"},
      {"%E0%A4", R},
      {"%ED%95%9C%EA%B8%80.xhtml", "한글.xhtml"},
      {"a+b", "a+b"},
      {"%2B", "+"},
      {"%2F", "/"},
      {"/OEBPS/ch1.xhtml", "/OEBPS/ch1.xhtml"},
      {"%00x", std::string("\0x", 2)},
      {"%25", "%"},
  };
  for (const auto& [href, path] : cases) EXPECT_EQ(zip_entry_path(href), path) << href;
  // Idempotent on paths without "%", "?" or "#".
  for (std::string p : {"OEBPS/ch 1.xhtml", "a+b/c.css", "한글/x"}) EXPECT_EQ(zip_entry_path(zip_entry_path(p)), p);
}

// The base is kept as it is, empty pieces included, while the relative part is walked piece by
// piece: empty and "." pieces vanish and ".." removes the last piece. With a/b and ../../../c, two
// steps empty the path, the third has nothing to remove, and c is left. A leading slash does not
// restart at the root.
TEST(Paths, JoinNormalize) {
  struct Case {
    const char *base, *rel, *out;
  };
  for (const Case& c : std::vector<Case>{
           {"OEBPS", "Text/ch1.xhtml", "OEBPS/Text/ch1.xhtml"},
           {"OEBPS/Text", "../Images/c.jpg", "OEBPS/Images/c.jpg"},
           {"", "../../x.html", "x.html"},
           {"OEBPS", "./a//b.xhtml", "OEBPS/a/b.xhtml"},
           {"OEBPS", "/abs.xhtml", "OEBPS/abs.xhtml"},
           {"", "", ""},
           {"OEBPS", "", "OEBPS"},
           {"a/b", "../../../c", "c"},
           {"a//b", "c", "a//b/c"},  // the base keeps its empty pieces
           {"a/", "c", "a//c"},
           {"a", "c%20d#f", "a/c%20d#f"},
           {"", "x/./y/../z", "x/z"},
       })
    EXPECT_EQ(join_normalize(c.base, c.rel), c.out) << c.base << " + " << c.rel;
}

// Takes what precedes the last slash, so //x gives "/" and a/b/ gives a/b. An empty result means
// either no slash or a single leading one.
TEST(Paths, DirOf) {
  for (auto [path, dir] : std::vector<std::pair<const char*, const char*>>{
           {"OEBPS/content.opf", "OEBPS"},
           {"content.opf", ""},
           {"/content.opf", ""},
           {"a/b/", "a/b"},
           {"a/b/c.xhtml", "a/b"},
           {"", ""},
           {"//x", "/"},
       })
    EXPECT_EQ(dir_of(path), dir) << path;
}

// The lookup is case-sensitive and uses what follows the last dot in the whole path, or the whole
// string if there is no dot. So "css" matches a row but "OEBPS/css" does not, and "dir.png/file"
// yields "png/file", which matches nothing.
TEST(Paths, MimeFor) {
  for (auto [name, type] : std::vector<std::pair<const char*, const char*>>{
           {"a.xhtml", "application/xhtml+xml"},
           {"a.xht", "application/xhtml+xml"},
           {"a.html", "text/html"},
           {"a.htm", "text/html"},
           {"a.css", "text/css"},
           {"a.js", "text/javascript"},
           {"a.mjs", "text/javascript"},
           {"manifest.json", "application/json"},
           {"a.png", "image/png"},
           {"a.jpg", "image/jpeg"},
           {"a.jpeg", "image/jpeg"},
           {"a.gif", "image/gif"},
           {"a.svg", "image/svg+xml"},
           {"a.webp", "image/webp"},
           {"a.avif", "image/avif"},
           {"a.ttf", "font/ttf"},
           {"a.otf", "font/otf"},
           {"a.woff", "font/woff"},
           {"a.woff2", "font/woff2"},
           {"toc.ncx", "application/x-dtbncx+xml"},
           {"content.opf", "application/oebps-package+xml"},
           {"a.smil", "application/smil+xml"},
           {"container.xml", "application/xml"},
           {"book.pdf", "application/pdf"},
           {"a.mp3", "audio/mpeg"},
           {"video.mp4", "audio/mp4"},
           {"a.m4a", "audio/mp4"},
           {"a.wav", "audio/wav"},
           {"a.ogg", "audio/ogg"},
           {"a.oga", "audio/ogg"},
           {"a.aac", "audio/aac"},
           {"a.opus", "audio/opus"},
           {"a.flac", "audio/flac"},
           {"a.webm", "audio/webm"},
           {"cover.JPG", "application/octet-stream"},
           {"notes.txt", "application/octet-stream"},  // a row only the page's own files have
           {"css", "text/css"},
           {"name.", "application/octet-stream"},
           {"a.tar.gz", "application/octet-stream"},
           {"OEBPS/css", "application/octet-stream"},
           {"", "application/octet-stream"},
           {"dir.png/file", "application/octet-stream"},
           {"OEBPS/Images/c.jpg", "image/jpeg"},
       })
    EXPECT_EQ(mime_for(name), type) << name;
}

TEST(Paths, CoverLink) {
  using pubcore::epub::json;
  struct Case {
    const char* label;
    json manifest;
    // nullopt means no cover was found; a pair of empty strings means one was found whose href and
    // type are missing or not strings.
    std::optional<std::pair<std::string, std::string>> link;
  };
  // The braces matter: a list made up of pairs that start with a string becomes an object,
  // otherwise an array. The "resources not an array" row has one level fewer and so yields a bare
  // object.
  const std::vector<Case> cases = {
      {"resources first",
       {{"resources", {{{"href", "c.jpg"}, {"type", "image/jpeg"}, {"rel", "cover"}}}},
        {"links", {{{"href", "l.jpg"}, {"rel", "cover"}}}}},
       std::pair{std::string("c.jpg"), std::string("image/jpeg")}},
      {"links before readingOrder",
       {{"resources", {{{"href", "x.css"}}}},
        {"links", {{{"href", "l.jpg"}, {"rel", "cover"}}}},
        {"readingOrder", {{{"href", "r.jpg"}, {"rel", "cover"}}}}},
       std::pair{std::string("l.jpg"), std::string()}},
      {"array rel in readingOrder",
       {{"resources", {{{"href", "x.css"}, {"rel", "stylesheet"}}}},
        {"links", json::array()},
        {"readingOrder",
         {{{"href", "p1.jpg"}}, {{"href", "p2.jpg"}, {"type", "image/jpeg"}, {"rel", {"x", "cover"}}}}}},
       std::pair{std::string("p2.jpg"), std::string("image/jpeg")}},
      {"capital Cover is not a cover", {{"resources", {{{"href", "c.jpg"}, {"rel", "Cover"}}}}}, std::nullopt},
      {"cover without href", {{"links", {{{"rel", "cover"}, {"type", 5}}}}}, std::pair{std::string(), std::string()}},
      {"href not decoded",
       {{"resources", {{{"href", "a%20b.jpg"}, {"rel", {"cover"}}}}}},
       std::pair{std::string("a%20b.jpg"), std::string()}},
      {"resources not an array", {{"resources", {{"rel", "cover"}}}}, std::nullopt},
      {"not an object", json::array(), std::nullopt},
      {"items that are not objects", {{"links", {"cover", 1, nullptr}}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cover_link(c.manifest), c.link) << c.label;
}

// Text from all depths is joined first and trimmed once at the ends. Trimming each piece would
// turn "ab c" into "abc" and "deep text" into "deeptext". Inner line breaks stay, and Unicode
// spaces at the ends go too.
TEST(Paths, NodeText) {
  struct Case {
    const char *xml, *text;
  };
  for (const Case& c : std::vector<Case>{
           {"<h>  Chapter<span>One  </span></h>", "ChapterOne"},
           {"<h><!-- only a comment --></h>", ""},
           {"<h>\n  Line one\n  line two\n</h>", "Line one\n  line two"},
           {"<h>&#x3000;&#xA0;제목&#x2003;</h>", "제목"},
           {"<h>a<?pi skip?>b<![CDATA[ c ]]></h>", "ab c"},
           {"<h><a><b><c>deep</c></b></a> text </h>", "deep text"},
           {"<h>&lt;x&gt;</h>", "<x>"},
       }) {
    auto doc = pubcore::xml::parse(c.xml);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(node_text(*doc->root), c.text) << c.xml;
  }
}
