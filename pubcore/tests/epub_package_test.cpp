// The EPUB package reader on small books built by the tests.
#include <gtest/gtest.h>

#include <fstream>

#include "pubcore/epub.hpp"
#include "testsupport/epub_builder.hpp"

using pubcore::epub::json;
using testzip::EpubBuilder;
using testzip::package_xml;
namespace epub = pubcore::epub;

namespace {

// Expected strings in these tests list object keys alphabetically, because that is the order in
// which the manifest is written out. This fragment therefore sits between "@context" and
// "metadata", and it ends without a comma so that each caller supplies its own.
constexpr const char* kLinks =
    R"("links":[{"href":"manifest.json","rel":"self","type":"application/webpub+json"},)"
    R"({"href":"positions.json","rel":"http://readium.org/position-list","type":"application/vnd.readium.position-list+json"}])";

// An indent of -1 keeps the text on one line, and turning off ASCII escaping leaves Korean text
// readable. The replace handler puts U+FFFD where bytes are not valid UTF-8; the default handler
// would throw and hide the comparison.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// An XHTML document of exactly `size` bytes.
std::string padded(std::size_t size) {
  // The empty paragraph is the place for the filler, so the document stays well-formed at every
  // size.
  std::string doc = testzip::xhtml("t", "<p></p>");
  const std::size_t at = doc.find("</p>");
  // The skeleton has a length of its own, and a smaller size leaves it as it is. Callers that pass
  // small numbers rely only on the chapter being short enough for one position.
  if (doc.size() < size) doc.insert(at, size - doc.size(), 'x');
  return doc;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory and with the file counter at zero.
class EpubParse : public ::testing::Test {
 protected:
  // Writes the book to a new numbered file and parses that file, so a test can open several books
  // without one replacing another. The counter is raised after use: the first book is b0.epub,
  // which the path check in the first test depends on.
  pubcore::Result<epub::Book> open(const EpubBuilder& b) {
    const auto path = (dir_ / ("b" + std::to_string(count_++) + ".epub")).string();
    b.write(path);
    return epub::parse(path);
  }
  // A book with one chapter and the given metadata/manifest/spine parts.
  pubcore::Result<epub::Book> open_package(std::string_view metadata, std::string_view manifest, std::string_view spine,
                                           std::string_view spine_attrs = "") {
    // Only the package document is supplied here, so hrefs in the given parts may name entries
    // that the zip does not hold. The callers count on such a book still opening.
    return open(EpubBuilder().package(package_xml(metadata, manifest, spine, spine_attrs)));
  }
  testzip::TempDir dir_;
  int count_ = 0;
};

// Reduces the cover link to its href and keeps "no cover" as nullopt, so a case table can compare
// both outcomes with one EXPECT_EQ.
std::optional<std::string> cover_href(const epub::Book& book) {
  auto link = epub::cover_link(book.manifest);
  if (!link) return std::nullopt;
  return link->first;
}

}  // namespace

// Compares the complete manifest and position list as text, so an added key, a lost key or a
// changed number format fails here even when the single values look right.
TEST_F(EpubParse, Epub2WithNcxOnlyByteForByte) {
  // The nested point checks that children are kept and that a fragment survives. Targets are
  // relative to the NCX, which lies in OEBPS, so "Text/ch1.xhtml" must come out as
  // "OEBPS/Text/ch1.xhtml".
  const std::string ncx = testzip::ncx_xml(
      testzip::nav_point("Chapter 1", "Text/ch1.xhtml") +
      testzip::nav_point("Chapter 2", "Text/ch2.xhtml", testzip::nav_point("Part", "Text/ch2.xhtml#p")));
  // The second chapter is marked linear="no" and must still appear in the reading order. It is
  // also stored without compression, so reading does not depend on one zip method.
  auto book = open(EpubBuilder()
                       .package(package_xml(
                           R"(<dc:title>Old Book</dc:title><dc:creator>Hong</dc:creator><dc:language>ko</dc:language>)"
                           R"(<dc:identifier id="uid">urn:isbn:1</dc:identifier><meta name="cover" content="cimg"/>)",
                           R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)"
                           R"(<item id="c1" href="Text/ch1.xhtml" media-type="application/xhtml+xml"/>)"
                           R"(<item id="c2" href="Text/ch2.xhtml" media-type="application/xhtml+xml"/>)"
                           R"(<item id="css" href="Styles/s.css" media-type="text/css"/>)"
                           R"(<item id="cimg" href="Images/cover.jpg" media-type="image/jpeg"/>)",
                           R"(<itemref idref="c1"/><itemref idref="c2" linear="no"/>)", R"(toc="ncx")"))
                       .file("OEBPS/toc.ncx", ncx)
                       .file("OEBPS/Text/ch1.xhtml", padded(3000))
                       .file("OEBPS/Text/ch2.xhtml", padded(500), testzip::Method::Stored)
                       .file("OEBPS/Styles/s.css", "p{}")
                       .file("OEBPS/Images/cover.jpg", "\xFF\xD8\xFF"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->source.path(), (dir_ / "b0.epub").string());
  EXPECT_TRUE(book->source.is_zip());
  // Every document of this book comes straight from the zip and there is no encryption table, so
  // both collections stay empty.
  EXPECT_TRUE(book->generated.empty());
  EXPECT_TRUE(book->encrypted.empty());
  // Items named by the spine go to readingOrder and the others to resources, the NCX included. The
  // cover is found through the meta element, whose content "cimg" is the id of the image, and that
  // resource gains the rel.
  EXPECT_EQ(
      dump(book->manifest),
      std::string(R"({"@context":"https://readium.org/webpub-manifest/context.jsonld",)") + kLinks +
          R"(,"metadata":{"author":"Hong","conformsTo":"https://readium.org/webpub-manifest/profiles/epub",)"
          R"("identifier":"urn:isbn:1","language":"ko","title":"Old Book"},)"
          R"("readingOrder":[{"href":"OEBPS/Text/ch1.xhtml","type":"application/xhtml+xml"},)"
          R"({"href":"OEBPS/Text/ch2.xhtml","type":"application/xhtml+xml"}],)"
          R"("resources":[{"href":"OEBPS/toc.ncx","type":"application/x-dtbncx+xml"},)"
          R"({"href":"OEBPS/Styles/s.css","type":"text/css"},)"
          R"({"href":"OEBPS/Images/cover.jpg","rel":"cover","type":"image/jpeg"}],)"
          R"("toc":[{"href":"OEBPS/Text/ch1.xhtml","title":"Chapter 1"},)"
          R"({"children":[{"href":"OEBPS/Text/ch2.xhtml#p","title":"Part"}],"href":"OEBPS/Text/ch2.xhtml","title":"Chapter 2"}]})");
  // 3000 bytes give two positions and 500 bytes give one, which agrees with one position per full
  // 1024 bytes and at least one per chapter. Progression is the index within the chapter over its
  // count, here 1/2. Total progression is the position less one over the total: 1/3 for the second
  // and 2/3 for the third.
  EXPECT_EQ(
      book->positions.json_text(),
      R"({"positions":[)"
      R"({"href":"OEBPS/Text/ch1.xhtml","locations":{"position":1,"progression":0.0,"totalProgression":0.0},"type":"application/xhtml+xml"},)"
      R"({"href":"OEBPS/Text/ch1.xhtml","locations":{"position":2,"progression":0.5,"totalProgression":0.3333333333333333},"type":"application/xhtml+xml"},)"
      R"({"href":"OEBPS/Text/ch2.xhtml","locations":{"position":3,"progression":0.0,"totalProgression":0.6666666666666666},"type":"application/xhtml+xml"}],)"
      R"("total":3})");
}

// Here the package document lies at the root of the zip, so hrefs appear without a directory
// prefix, unlike in the OEBPS books of the other tests.
TEST_F(EpubParse, Epub3WithNavByteForByte) {
  // The landmarks list stands first on purpose. A reader that took the first nav element would
  // return "Cover"; the right one is chosen by its epub:type. The heading inside the toc nav must
  // not disturb the list after it.
  const std::string nav =
      testzip::nav_xhtml(R"(<nav epub:type="landmarks"><ol><li><a href="cover.xhtml">Cover</a></li></ol></nav>)"
                         R"(<nav epub:type="toc"><h1>목차</h1><ol><li><a href="ch1.xhtml">첫 장</a></li></ol></nav>)");
  // The constructor argument sets where the package document goes. The cover is marked by the
  // manifest property this time, with no meta element.
  auto book = open(EpubBuilder("content.opf")
                       .package(package_xml(
                           R"(<dc:identifier>id3</dc:identifier><dc:title>새 책</dc:title>)",
                           R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)"
                           R"(<item id="ch1" href="ch1.xhtml" media-type="application/xhtml+xml"/>)"
                           R"(<item id="img" href="img/c.png" media-type="image/png" properties="cover-image"/>)",
                           R"(<itemref idref="ch1"/>)", R"(page-progression-direction="rtl")"))
                       .file("nav.xhtml", nav)
                       .file("ch1.xhtml", padded(100))
                       .file("img/c.png", "png"));
  ASSERT_TRUE(book) << book.error();
  // No dc:language is given, so the language falls to "en". The nav document is not in the spine
  // and is therefore listed as a resource.
  EXPECT_EQ(dump(book->manifest),
            std::string(R"({"@context":"https://readium.org/webpub-manifest/context.jsonld",)") + kLinks +
                R"(,"metadata":{"conformsTo":"https://readium.org/webpub-manifest/profiles/epub",)"
                R"("identifier":"id3","language":"en","readingProgression":"rtl","title":"새 책"},)"
                R"("readingOrder":[{"href":"ch1.xhtml","type":"application/xhtml+xml"}],)"
                R"("resources":[{"href":"nav.xhtml","type":"application/xhtml+xml"},)"
                R"({"href":"img/c.png","rel":"cover","type":"image/png"}],)"
                R"("toc":[{"href":"ch1.xhtml","title":"첫 장"}]})");
  EXPECT_EQ(book->positions.json_text(),
            R"({"positions":[{"href":"ch1.xhtml","locations":{"position":1,"progression":0.0,"totalProgression":0.0},)"
            R"("type":"application/xhtml+xml"}],"total":1})");
}

// The rules are tried in a fixed order: the cover-image property, then the cover meta element by
// id or path, then well-known item ids. The first rule that picks a known item settles the matter.
// If that item is not an image the book has no cover, and later rules are not tried.
TEST_F(EpubParse, CoverRules) {
  struct Case {
    const char* what;
    std::string metadata;
    std::string manifest;
    // The expected path within the zip, or nullopt when the book must have no cover.
    std::optional<std::string> cover;
  };
  // Added to every case so that the spine has a valid chapter. Its id also serves the case in
  // which the meta element names a page.
  const std::string ch = R"(<item id="ch" href="ch.xhtml" media-type="application/xhtml+xml"/>)";
  // Two cases show the difference between no match and a bad match. Content "nothing" matches no
  // item, so the id "cover" still gives k.jpg. Content "ch" matches the chapter, which is no
  // image, so the same k.jpg is not used. An item without an id is ignored even when it carries
  // the cover-image property.
  const Case cases[] = {
      {"cover-image property", "",
       R"(<item id="cover" href="a.jpg" media-type="image/jpeg"/><item id="x" href="b.png" media-type="image/png" properties="cover-image"/>)",
       "OEBPS/b.png"},
      {"cover-image item without id falls to the meta rule", R"(<meta name="cover" content="m"/>)",
       R"(<item href="b.png" media-type="image/png" properties="cover-image"/><item id="m" href="m.gif" media-type="image/gif"/>)",
       "OEBPS/m.gif"},
      {"cover-image item that is not an image: no cover at all", "",
       R"(<item id="cover" href="a.jpg" media-type="image/jpeg"/><item id="x" href="c.xhtml" media-type="application/xhtml+xml" properties="cover-image"/>)",
       std::nullopt},
      {"meta content names an id", R"(<meta name="cover" content="cimg"/>)",
       R"(<item id="cimg" href="images/c.jpg" media-type="image/jpeg"/>)", "OEBPS/images/c.jpg"},
      {"meta content names a path", R"(<meta name="cover" content="images/cover.jpg"/>)",
       R"(<item id="i1" href="images/cover.jpg" media-type="image/jpeg"/>)", "OEBPS/images/cover.jpg"},
      {"meta naming nothing known falls to the ids", R"(<meta name="cover" content="nothing"/>)",
       R"(<item id="cover" href="k.jpg" media-type="image/jpeg"/>)", "OEBPS/k.jpg"},
      {"meta without content falls to the ids", R"(<meta name="cover"/>)",
       R"(<item id="cover-image" href="ci.jpg" media-type="image/jpeg"/><item id="cover" href="k.jpg" media-type="image/jpeg"/>)",
       "OEBPS/ci.jpg"},
      {"meta naming a page: no cover", R"(<meta name="cover" content="ch"/>)",
       R"(<item id="cover" href="k.jpg" media-type="image/jpeg"/>)", std::nullopt},
      {"id cover", "", R"(<item id="cover" href="k.jpg" media-type="image/jpeg"/>)", "OEBPS/k.jpg"},
      {"id cover that is a page", "", R"(<item id="cover" href="k.xhtml" media-type="application/xhtml+xml"/>)",
       std::nullopt},
      {"media type read regardless of case and surrounding white space", "",
       R"(<item id="cover" href="k.jpg" media-type=" Image/JPEG "/>)", "OEBPS/k.jpg"},
      {"nothing", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Expected paths begin with OEBPS/ because manifest hrefs are resolved against the directory
    // of the package document.
    auto book = open_package(c.metadata, ch + c.manifest, R"(<itemref idref="ch"/>)");
    ASSERT_TRUE(book) << c.what << ": " << book.error();
    EXPECT_EQ(cover_href(*book), c.cover) << c.what;
  }
}

// An item in the spine is not repeated among the resources, so its rel has to be set on the
// reading order entry or the cover could not be found.
TEST_F(EpubParse, CoverInTheSpineCarriesRelInTheReadingOrder) {
  auto book =
      open_package("", R"(<item id="cover" href="c.jpg" media-type="image/jpeg"/>)", R"(<itemref idref="cover"/>)");
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->manifest["readingOrder"].dump(), R"([{"href":"OEBPS/c.jpg","rel":"cover","type":"image/jpeg"}])");
  // An empty list of resources is still written as an array, not left out.
  EXPECT_EQ(book->manifest["resources"].dump(), "[]");
}

// Only the exact lower-case values "rtl" and "ltr" are passed on. Anything else leaves the key
// out, so a client can tell an unstated direction from a stated one.
TEST_F(EpubParse, ReadingProgression) {
  struct Case {
    const char* attrs;
    std::optional<std::string> value;
  };
  for (const Case& c :
       {Case{R"(page-progression-direction="rtl")", "rtl"}, Case{R"(page-progression-direction="ltr")", "ltr"},
        Case{R"(page-progression-direction="RTL")", std::nullopt},
        Case{R"(page-progression-direction="default")", std::nullopt}, Case{"", std::nullopt}}) {
    // The manifest and spine are empty here, and the book must open all the same.
    auto book = open_package("", "", "", c.attrs);
    ASSERT_TRUE(book) << book.error();
    // The reference is const, and indexing a const json object with a missing key is not allowed.
    // That is why contains is asked first below.
    const json& meta = book->manifest["metadata"];
    EXPECT_EQ(
        meta.contains("readingProgression") ? std::optional<std::string>(meta["readingProgression"]) : std::nullopt,
        c.value)
        << c.attrs;
  }
}

// For title and identifier the first element decides, even if it is empty and a later one has
// text.
TEST_F(EpubParse, Metadata) {
  struct Case {
    const char* what;
    const char* metadata;
    const char* expected;  // the "metadata" object without conformsTo
  };
  // An empty title element counts as missing and gives "Untitled", while one holding only spaces
  // is present and trims to an empty string. A title whose first child is a comment also counts as
  // missing, although text follows. An id of "uid" gives an identifier no priority over an earlier
  // one.
  const Case cases[] = {
      {"defaults", "", R"({"identifier":"","language":"en","title":"Untitled"})"},
      {"first title empty, second ignored", "<dc:title/><dc:title>Second</dc:title>",
       R"({"identifier":"","language":"en","title":"Untitled"})"},
      {"blank title stays blank", "<dc:title>   </dc:title>", R"({"identifier":"","language":"en","title":""})"},
      {"title beginning with a comment is missing", "<dc:title><!-- c -->T</dc:title>",
       R"({"identifier":"","language":"en","title":"Untitled"})"},
      {"first identifier wins, trimmed",
       "<dc:identifier>\n a </dc:identifier><dc:identifier id=\"uid\">b</dc:identifier>",
       R"({"identifier":"a","language":"en","title":"Untitled"})"},
      {"empty creator gives no author", "<dc:creator> </dc:creator><dc:title>T</dc:title>",
       R"({"identifier":"","language":"en","title":"T"})"},
      {"entities in the title", "<dc:title>A &amp; B</dc:title><dc:language>fr</dc:language>",
       R"({"identifier":"","language":"fr","title":"A & B"})"},
  };
  for (const auto& c : cases) {
    auto book = open_package(c.metadata, "", "");
    ASSERT_TRUE(book) << c.what << ": " << book.error();
    // This is a copy, so the erase below leaves the book's manifest alone.
    json meta = book->manifest["metadata"];
    // The profile is the same in all of these cases; removing it keeps the expected strings to
    // what differs.
    meta.erase("conformsTo");
    EXPECT_EQ(meta.dump(), c.expected) << c.what;
  }
}

// An item needs an id, an href and a media type to count at all. Items that lack one disappear
// without an error, and so do spine entries that refer to them.
TEST_F(EpubParse, SpineAndItems) {
  // The five spine entries cover a good reference, an item dropped for its missing type, a repeat,
  // an entry without idref and an unknown id. Only the first and third can resolve.
  auto book = open_package(
      "",
      R"(<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>)"
      R"(<item id="b" href="b.xhtml"/>)"                              // no media-type: nowhere
      R"(<item href="c.xhtml" media-type="application/xhtml+xml"/>)"  // no id: nowhere
      R"(<item id="d" media-type="application/xhtml+xml"/>)"          // no href: nowhere
      R"(<item id="e" href="e.xhtml" media-type="application/xhtml+xml"/>)"
      R"(<item id="e" href="e2.xhtml" media-type="application/xhtml+xml"/>)",  // same id replaces
      R"(<itemref idref="a"/><itemref idref="b"/><itemref idref="a" linear="no"/><itemref/><itemref idref="zz"/>)");
  ASSERT_TRUE(book) << book.error();
  // Both references to "a" are kept: the spine is a sequence, so repeats are not merged and
  // linear="no" does not remove an entry.
  EXPECT_EQ(
      book->manifest["readingOrder"].dump(),
      R"([{"href":"OEBPS/a.xhtml","type":"application/xhtml+xml"},{"href":"OEBPS/a.xhtml","type":"application/xhtml+xml"}])");
  // Only the later of the two items with id "e" is left. As the spine does not use it, it becomes
  // a resource.
  EXPECT_EQ(book->manifest["resources"].dump(), R"([{"href":"OEBPS/e2.xhtml","type":"application/xhtml+xml"}])");
  EXPECT_EQ(book->positions.total, 2u);  // a missing entry still has its one position
  // With neither a nav item nor an NCX the key is absent, not an empty array.
  EXPECT_FALSE(book->manifest.contains("toc"));
}

// Forty items are enough to expose a container that sorts or hashes its keys: sorted as text,
// "r10" would come before "r2".
TEST_F(EpubParse, ResourcesFollowDocumentOrder) {
  std::string manifest;
  for (int i = 0; i < 40; ++i)
    manifest +=
        "<item id=\"r" + std::to_string(i) + "\" href=\"r" + std::to_string(i) + ".css\" media-type=\"text/css\"/>";
  auto book = open_package("", manifest, "");
  ASSERT_TRUE(book) << book.error();
  // Checked with ASSERT so that the loop below cannot index past the end of the array.
  ASSERT_EQ(book->manifest["resources"].size(), 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(book->manifest["resources"][i]["href"], "OEBPS/r" + std::to_string(i) + ".css");
}

// The encryption table is kept as a map from decoded zip path to algorithm, for later use when
// entries are read.
TEST_F(EpubParse, EncodedEntries) {
  // The three entries differ in algorithm, and the second URI is percent-encoded. The elements
  // carry a namespace prefix, as is usual for this table.
  const std::string enc =
      R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">)"
      R"(<enc:EncryptedData><enc:EncryptionMethod Algorithm="urn:x-tarvoviewer:base64"/><enc:CipherData><enc:CipherReference URI="OEBPS/b64.xhtml"/></enc:CipherData></enc:EncryptedData>)"
      R"(<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes256-cbc"/><enc:CipherData><enc:CipherReference URI="OEBPS/aes%20x.xhtml"/></enc:CipherData></enc:EncryptedData>)"
      R"(<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/><enc:CipherData><enc:CipherReference URI="OEBPS/font.otf"/></enc:CipherData></enc:EncryptedData>)"
      R"(</encryption>)";
  const std::string pkg = package_xml("", R"(<item id="a" href="b64.xhtml" media-type="application/xhtml+xml"/>)",
                                      R"(<itemref idref="a"/>)");
  auto book =
      open(EpubBuilder().package(pkg).file("META-INF/encryption.xml", enc).file("OEBPS/b64.xhtml", "PGh0bWwvPg=="));
  ASSERT_TRUE(book) << book.error();
  // Only two of the three entries are recorded; the font with the embedding algorithm is left out.
  EXPECT_EQ(book->encrypted.size(), 2u);
  EXPECT_EQ(book->encrypted["OEBPS/b64.xhtml"], "urn:x-tarvoviewer:base64");
  // The URI was written with %20, but the key holds a plain space, matching the way names are
  // stored in the zip.
  EXPECT_EQ(book->encrypted["OEBPS/aes x.xhtml"], "http://www.w3.org/2001/04/xmlenc#aes256-cbc");

  // An encryption table that is not UTF-8 counts as absent.
  auto latin = open(EpubBuilder().package(pkg).file("META-INF/encryption.xml", enc + "<!-- \xE9 -->"));
  // A single E9 byte followed by a space is not valid UTF-8. The book must still open, only
  // without any encryption entries.
  ASSERT_TRUE(latin) << latin.error();
  EXPECT_TRUE(latin->encrypted.empty());

  // A package document listed as encoded stops the book.
  std::string pkg_enc = enc;
  // 15 is the length of "OEBPS/b64.xhtml", so the whole first URI is exchanged for the package
  // path and the rest of the table stays valid.
  pkg_enc.replace(pkg_enc.find("OEBPS/b64.xhtml"), 15, "OEBPS/content.opf");
  auto locked = open(EpubBuilder().package(pkg).file("META-INF/encryption.xml", pkg_enc));
  // The package document in this zip is plain text. Being listed in the table is enough to refuse
  // the book, whatever the entry really contains.
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "패키지 문서가 암호화되어 있어 풀 수 없음: OEBPS/content.opf");
}

// The sources are tried in order: the nav document, the NCX named by the spine's toc attribute,
// then an NCX found by its media type. A source that is missing, broken or without a list passes
// the turn to the next and is not an error for the book.
TEST_F(EpubParse, TableOfContentsFallbacks) {
  // Both sources point at the same chapter and differ only in the title, so the title tells which
  // one was used.
  const std::string ncx = testzip::ncx_xml(testzip::nav_point("From NCX", "a.xhtml"));
  const std::string good_nav =
      testzip::nav_xhtml(R"(<nav epub:type="toc"><ol><li><a href="a.xhtml">From nav</a></li></ol></nav>)");
  struct Case {
    const char* what;
    std::string nav;  // empty: no nav file in the zip
    std::string spine_attrs;
    // The manifest lists the NCX in every case; this flag only decides whether the zip holds it.
    bool ncx_file;
    const char* toc;  // "none" for no "toc" key
  };
  // The broken nav loses its last seven characters, the length of a closing html tag, so it is no
  // longer well-formed. A missing nav is tested by an empty string, which leaves the manifest item
  // in place.
  const Case cases[] = {
      {"nav wins", good_nav, R"(toc="ncx")", true, R"([{"href":"OEBPS/a.xhtml","title":"From nav"}])"},
      {"broken nav falls back to the NCX", good_nav.substr(0, good_nav.size() - 7), R"(toc="ncx")", true,
       R"([{"href":"OEBPS/a.xhtml","title":"From NCX"}])"},
      {"nav without a list falls back", testzip::nav_xhtml(R"(<nav epub:type="toc"/>)"), R"(toc="ncx")", true,
       R"([{"href":"OEBPS/a.xhtml","title":"From NCX"}])"},
      {"missing nav entry falls back", "", R"(toc="ncx")", true, R"([{"href":"OEBPS/a.xhtml","title":"From NCX"}])"},
      {"spine toc naming a missing id: the NCX by media type", "", R"(toc="nope")", true,
       R"([{"href":"OEBPS/a.xhtml","title":"From NCX"}])"},
      {"no NCX entry: no table of contents", "", R"(toc="ncx")", false, "none"},
  };
  for (const auto& c : cases) {
    EpubBuilder b;
    b.package(package_xml("",
                          R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)"
                          R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)"
                          R"(<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>)",
                          R"(<itemref idref="a"/>)", c.spine_attrs));
    if (!c.nav.empty()) b.file("OEBPS/nav.xhtml", c.nav);
    if (c.ncx_file) b.file("OEBPS/toc.ncx", ncx);
    b.file("OEBPS/a.xhtml", padded(50));
    auto book = open(b);
    ASSERT_TRUE(book) << c.what << ": " << book.error();
    // A missing key is turned into the word "none", which no JSON array can equal, so absence is
    // compared like any other result.
    EXPECT_EQ(book->manifest.contains("toc") ? book->manifest["toc"].dump() : "none", c.toc) << c.what;
  }
}

// A link has two forms: the manifest keeps the spelling of the package document, while zip lookups
// use the decoded name. Mixing them up would either lose the entry or change links that clients
// compare.
TEST_F(EpubParse, EscapedAndNonAsciiHrefs) {
  // The nav lies in Text/, and its links are relative to that directory, not to the package
  // document. One link is percent-encoded and the other holds a raw space and Korean letters.
  const std::string nav = testzip::nav_xhtml(
      R"(<nav epub:type="toc"><ol><li><a href="ch%201.xhtml#p">A</a></li><li><a href="장 2.xhtml">B</a></li></ol></nav>)");
  auto book =
      open(EpubBuilder()
               .package(package_xml(
                   "",
                   R"(<item id="nav" href="Text/my%20nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)"
                   R"(<item id="c1" href="Text/ch%201.xhtml" media-type="application/xhtml+xml"/>)"
                   R"(<item id="c2" href="Text/장 2.xhtml" media-type="application/xhtml+xml"/>)",
                   R"(<itemref idref="c1"/><itemref idref="c2"/>)"))
               .file("OEBPS/Text/my nav.xhtml", nav)
               .file("OEBPS/Text/ch 1.xhtml", padded(4096))
               .file("OEBPS/Text/장 2.xhtml", padded(2048)));
  ASSERT_TRUE(book) << book.error();
  // The escape is kept here, and the raw space in the next entry is not turned into one.
  EXPECT_EQ(book->manifest["readingOrder"][0]["href"], "OEBPS/Text/ch%201.xhtml");
  EXPECT_EQ(book->manifest["readingOrder"][1]["href"], "OEBPS/Text/장 2.xhtml");
  EXPECT_EQ(book->manifest["toc"].dump(-1, ' ', false),
            R"([{"href":"OEBPS/Text/ch%201.xhtml#p","title":"A"},{"href":"OEBPS/Text/장 2.xhtml","title":"B"}])");
  // Sizes are those of the decoded entries: 4 + 2 positions.
  EXPECT_EQ(book->positions.total, 6u);
  // The position list must spell the href just as the reading order does, since clients match the
  // two by text.
  EXPECT_EQ(json::parse(book->positions.json_text())["positions"][0]["href"], "OEBPS/Text/ch%201.xhtml");
}

// Covers the ways a book can fail before any manifest exists, and holds the messages to exact text
// wherever the reader itself words them.
TEST_F(EpubParse, Failures) {
  const std::string pkg = package_xml("", "", "");
  struct Case {
    const char* what;
    EpubBuilder book;
    std::string error;  // empty: only "fails"
  };
  std::vector<Case> cases;
  cases.push_back({"missing container", EpubBuilder().package(pkg).without_container(),
                   "entry 'META-INF/container.xml' not found: specified file not found in archive"});
  cases.push_back({"missing package document", EpubBuilder().without_package(),
                   "entry 'OEBPS/content.opf' not found: specified file not found in archive"});
  // Both elements stay open, so parsing fails. The wording is left free because it depends on the
  // XML parser.
  cases.push_back({"package document not well-formed", EpubBuilder().package("<package><metadata>"), ""});
  for (auto& c : cases) {
    auto book = open(c.book);
    ASSERT_FALSE(book) << c.what;
    if (!c.error.empty()) EXPECT_EQ(book.error(), c.error) << c.what;
    else EXPECT_FALSE(book.error().empty()) << c.what;
  }

  // These cases write the zip entry by entry, which allows a container document with any content,
  // including malformed ones.
  struct Raw {
    const char* what;
    std::string container;
    // Null means that the message is free, except that it must not claim a missing rootfile: a
    // container that cannot be parsed has to be told apart from one without the element.
    const char* error;
  };
  // A rootfile without full-path counts as no rootfile. The entity foo is not declared, so that
  // container fails in parsing although its tags match.
  const Raw raws[] = {
      {"no rootfile", R"(<container><rootfiles/></container>)", "no rootfile in container.xml"},
      {"rootfile without full-path", R"(<container><rootfiles><rootfile/></rootfiles></container>)",
       "no rootfile in container.xml"},
      {"container not well-formed", "<container>", nullptr},
      {"container with an unknown entity", "<container>&foo;</container>", nullptr},
  };
  for (const auto& r : raws) {
    testzip::ZipWriter z;
    z.add("META-INF/container.xml", r.container);
    const auto path = (dir_ / "raw.epub").string();
    z.write(path);
    auto book = epub::parse(path);
    ASSERT_FALSE(book) << r.what;
    if (r.error) EXPECT_EQ(book.error(), r.error) << r.what;
    else EXPECT_NE(book.error(), "no rootfile in container.xml") << r.what;
  }

  // A rootfile inside an unexpected parent still counts (first in document order).
  {
    // The elements carry a prefix and an unfamiliar namespace, so the match has to go by local
    // name. The package path comes from full-path and may lie at the root.
    testzip::ZipWriter z;
    z.add("META-INF/container.xml", R"(<x:container xmlns:x="urn:y"><x:rootfile full-path="p.opf"/></x:container>)");
    z.add("p.opf", package_xml("<dc:title>P</dc:title>", "", ""));
    const auto path = (dir_ / "ns.epub").string();
    z.write(path);
    auto book = epub::parse(path);
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->manifest["metadata"]["title"], "P");
  }

  // This path is never written, so opening it gives the system's own reason, which the message
  // must pass on after the path.
  const auto missing = (dir_ / "absent.epub").string();
  auto gone = epub::parse(missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "open '" + missing + "': No such file or directory");

  const auto text = dir_ / "text.epub";
  { std::ofstream(text) << "plain text"; }
  // The stream above is a temporary in a statement of its own, so the text is written and the file
  // closed before the parser opens it.
  auto not_zip = epub::parse(text.string());
  ASSERT_FALSE(not_zip);
  // Only the prefix is fixed; what follows depends on the zip layer.
  EXPECT_TRUE(not_zip.error().starts_with("not a zip: ")) << not_zip.error();
}

// Calls the helper on a parsed document without building a zip. A package without a spine must
// give nullopt, not an error.
TEST(SpineReadingProgression, FromParsedDocument) {
  auto doc = pubcore::xml::parse(R"(<package><spine page-progression-direction="rtl"/></package>)");
  ASSERT_TRUE(doc);
  EXPECT_EQ(epub::spine_reading_progression(*doc), "rtl");
  auto none = pubcore::xml::parse(R"(<package/>)");
  ASSERT_TRUE(none);
  EXPECT_EQ(epub::spine_reading_progression(*none), std::nullopt);
}
