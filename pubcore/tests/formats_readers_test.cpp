// Readium packages, W3C audiobooks, DAISY 2.02, DAISY 3 and the DTBook conversion, on small
// containers that each test builds.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats_internal.hpp"
#include "pubcore/formats.hpp"
#include "testsupport/epub_builder.hpp"

using pubcore::epub::Book;
using pubcore::formats::json;
using testzip::Method;
using testzip::TempDir;
using testzip::ZipWriter;

namespace {

// Each test makes its own instance, so numbering starts at book0.zip and tests share no files. One
// instance can write several books within a test.
struct Fixture {
  TempDir dir;
  int n = 0;
  // Returns the path because some tests need it after opening, for instance when the path itself
  // becomes the identifier.
  std::string write(ZipWriter& z) {
    auto path = (dir / ("book" + std::to_string(n++) + ".zip")).string();
    z.write(path);
    return path;
  }
};

// Every container is written with the ending .zip and opened through open_any, so the format has
// to be recognised from the entries inside and not from the file name.
pubcore::Result<Book> open(Fixture& f, ZipWriter& z) { return pubcore::formats::open_any(f.write(z)); }

// Folds a failure into the returned text, so that a comparison prints the reason. Tests can then
// compare the content directly.
std::string read(const Book& book, std::string_view href) {
  auto bytes = pubcore::epub::read_resource(book, href);
  if (!bytes) return "ERROR: " + bytes.error();
  return std::string(bytes->begin(), bytes->end());
}

// The two links that every opened Readium package must end with, in this order. The hrefs are
// relative and do not depend on where the book is served.
const json kSelf = {{"href", "manifest.json"}, {"rel", "self"}, {"type", "application/webpub+json"}};
const json kPositions = {{"href", "positions.json"},
                         {"rel", "http://readium.org/position-list"},
                         {"type", "application/vnd.readium.position-list+json"}};

}  // namespace

// ---------------------------------------------------------------- Readium packages

TEST(ReadiumPackage, KeepsItsManifestAndReplacesOnlyTheTwoLinks) {
  // The manifest is the publisher's own and is passed through, apart from the self and
  // position-list links, which would point away from this reader.
  Fixture f;
  // The third link has a rel that is an array holding "self", not a string. The resource style.css
  // is listed but not put into the zip, so keeping it shows that resources are not checked against
  // the entries.
  json m = {{"@context", "https://readium.org/webpub-manifest/context.jsonld"},
            {"metadata", {{"title", "웹 출판물"}, {"custom", {1, 2}}}},
            {"links",
             {{{"href", "https://example.org/manifest.json"}, {"rel", "self"}},
              {{"href", "cover.jpg"}, {"rel", "cover"}},
              {{"href", "x"}, {"rel", {"self"}}},
              {{"href", "old-positions"}, {"rel", "http://readium.org/position-list"}}}},
            {"readingOrder",
             {{{"href", "c1.html"}, {"type", "text/html"}}, {{"href", "c2.xhtml"}, {"type", "application/xhtml+xml"}}}},
            {"resources", {{{"href", "style.css"}}}}};
  ZipWriter z;
  z.add("manifest.json", m.dump()).add("c1.html", std::string(3000, 'a')).add("c2.xhtml", "<p/>");
  auto book = open(f, z);
  ASSERT_TRUE(book) << book.error();
  // Links are removed only when rel is a plain string equal to one of the two relations, so the
  // array form stays. The reader's own links go after those that are kept.
  json expected_links = {
      {{"href", "cover.jpg"}, {"rel", "cover"}}, {{"href", "x"}, {"rel", {"self"}}}, kSelf, kPositions};
  EXPECT_EQ(book->manifest["links"], expected_links);
  // Members the reader does not know, such as "custom", must come through unchanged.
  EXPECT_EQ(book->manifest["metadata"], m["metadata"]);
  EXPECT_EQ(book->manifest["resources"], m["resources"]);
  EXPECT_EQ(book->manifest["@context"], m["@context"]);
  EXPECT_EQ(book->positions.total, 3u);  // 3000 bytes give two positions, the small one one
  EXPECT_TRUE(book->generated.empty());
  EXPECT_TRUE(book->encrypted.empty());
}

// Positions are counted only if every reading order entry is declared as HTML. One image among the
// chapters is enough to leave the list empty, because a partial list would give wrong total
// progressions.
TEST(ReadiumPackage, PositionsOnlyForAllHtmlReadingOrders) {
  struct Case {
    const char* name;
    json reading_order;
    // Zero stands for an empty position list; the book must open in either case.
    std::uint64_t total;
  } cases[] = {
      {"audio", {{{"href", "a.mp3"}, {"type", "audio/mpeg"}}}, 0},
      {"images", {{{"href", "p.jpg"}, {"type", "image/jpeg"}}}, 0},
      {"mixed", {{{"href", "c1.html"}, {"type", "text/html"}}, {{"href", "p.jpg"}, {"type", "image/jpeg"}}}, 0},
      {"numbers", {1, 2}, 0},
      {"untyped", {{{"href", "c1.html"}}}, 0},
      {"html", {{{"href", "c1.html"}, {"type", "text/html"}}}, 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    ZipWriter z;
    // The zip always holds c1.html with one byte, which is enough for one position in the last
    // case. The audio and image files are absent, yet the book opens.
    z.add("manifest.json", json{{"readingOrder", c.reading_order}}.dump()).add("c1.html", "x");
    auto book = open(f, z);
    ASSERT_TRUE(book) << c.name << ": " << book.error();
    EXPECT_EQ(book->positions.total, c.total) << c.name;
    // The manifest has no links of its own here, so the array has to be created. It names the
    // position list even when that list is empty.
    EXPECT_EQ(book->manifest["links"], json({kSelf, kPositions})) << c.name;
  }
}

// A JSON null counts as a manifest with nothing in it and gives the reading order error, while an
// array or a string at the top level is reported as a parse failure.
TEST(ReadiumPackage, Errors) {
  struct Case {
    const char* name;
    std::string manifest;
    // Only the beginning is compared, since the parser's own explanation may follow it.
    std::string expected_prefix;
  } cases[] = {
      {"empty reading order", R"({"readingOrder": []})", "readingOrder 비어 있음"},
      {"no reading order", R"({"metadata": {}})", "readingOrder 비어 있음"},
      {"null top level", "null", "readingOrder 비어 있음"},
      {"array top level", "[1,2]", "manifest.json 파싱 실패: "},
      {"text top level", R"("x")", "manifest.json 파싱 실패: "},
      {"invalid json", "{nope", "manifest.json 파싱 실패: "},
  };
  for (const auto& c : cases) {
    Fixture f;
    ZipWriter z;
    z.add("manifest.json", c.manifest);
    auto book = open(f, z);
    ASSERT_FALSE(book) << c.name;
    // Searching backwards from index 0 can only match at the very start, so this tests for a
    // prefix without scanning the whole message.
    EXPECT_EQ(book.error().rfind(c.expected_prefix, 0), 0u) << c.name << ": " << book.error();
  }
}

// ---------------------------------------------------------------- W3C audiobooks

TEST(LpfPackage, ConvertsThePublication) {
  Fixture f;
  // The reading order mixes the permitted forms: a bare string, a full object, an object without
  // url and one with a duration in days. The name is an array of localised values, from which the
  // text has to be picked.
  json pub = {{"id", "urn:isbn:123"},
              {"inLanguage", "ko"},
              {"name", {{{"language", "ko"}, {"value", "오디오북"}}}},
              {"readingOrder",
               {"one.mp3",
                {{"url", "two.m4a"}, {"encodingFormat", ""}, {"name", "둘"}, {"duration", "PT1M30S"}},
                {{"name", "no url"}},
                {{"url", "three.ogg"}, {"duration", "P1D"}}}},
              {"resources", {{{"url", "cover.jpg"}, {"encodingFormat", "image/jpeg"}}}},
              {"links", {"ignored.html"}}};
  ZipWriter z;
  // Only the first track is in the zip. The others still appear in the reading order below, so the
  // conversion does not check that tracks exist.
  z.add("publication.json", pub.dump()).add("one.mp3", "ID3");
  auto path = f.write(z);
  auto book = pubcore::formats::open_any(path);
  ASSERT_TRUE(book) << book.error();
  const json& m = book->manifest;
  EXPECT_EQ(m["metadata"]["title"], "오디오북");
  EXPECT_EQ(m["metadata"]["identifier"], "urn:isbn:123");
  EXPECT_EQ(m["metadata"]["language"], "ko");
  EXPECT_EQ(m["metadata"]["conformsTo"], "https://readium.org/webpub-manifest/profiles/audiobook");
  // The bare string gets its type from the file extension. An encodingFormat that is present but
  // empty is taken as given and not replaced by a guess. PT1M30S becomes 60 + 30 = 90 seconds, P1D
  // gives no duration key, and the entry without url is gone.
  json order = {{{"href", "one.mp3"}, {"type", "audio/mpeg"}},
                {{"href", "two.m4a"}, {"type", ""}, {"title", "둘"}, {"duration", 90.0}},
                {{"href", "three.ogg"}, {"type", std::string(pubcore::epub::mime_for("three.ogg"))}}};
  EXPECT_EQ(m["readingOrder"], order);
  // The links member does not show up because resources is present; the two are alternatives and
  // are not merged.
  EXPECT_EQ(m["resources"], json({{{"href", "cover.jpg"}, {"type", "image/jpeg"}}}));
  // An audiobook has no text positions but still gets a well-formed list with a total of zero.
  EXPECT_EQ(book->positions.json_text(), R"({"positions":[],"total":0})");
  EXPECT_EQ(read(*book, "one.mp3"), "ID3");
}

// Metadata of the wrong type falls back to a default, but a reading order without one usable entry
// fails the book.
TEST(LpfPackage, FallbacksAndErrors) {
  Fixture f;
  {
    ZipWriter z;
    // Here id and name are numbers and inLanguage is an array, so none of them can be used. The
    // resources member is an object, not a list.
    z.add("publication.json", R"({"id": 5, "name": 3, "inLanguage": ["ko"], "readingOrder": ["a.mp3"],
                                  "resources": {}, "links": ["b.jpg"]})");
    auto path = f.write(z);
    auto book = pubcore::formats::open_any(path);
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->manifest["metadata"]["title"], "Audiobook");
    // The path of the file stands in for a missing identifier, which is why this block keeps the
    // path instead of calling open.
    EXPECT_EQ(book->manifest["metadata"]["identifier"], path);
    EXPECT_EQ(book->manifest["metadata"]["language"], "und");
    // Because resources is present, even with the wrong type, links is not consulted and the
    // result is empty.
    EXPECT_EQ(book->manifest["resources"], json::array());
  }
  {
    ZipWriter z;
    // Without a resources member the links take its place, and a bare string there is typed by its
    // extension.
    z.add("publication.json", R"({"readingOrder": ["a.mp3"], "links": ["b.jpg"]})");
    auto book = open(f, z);
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->manifest["resources"], json({{{"href", "b.jpg"}, {"type", "image/jpeg"}}}));
  }
  // The last text is an array at the top level. Unlike in a Readium manifest, this is no parse
  // failure but simply a publication without a reading order.
  for (const char* text : {R"({"readingOrder": []})", R"({"readingOrder": [{"name": "x"}]})", R"({})", "[]"}) {
    ZipWriter z;
    z.add("publication.json", text);
    auto book = open(f, z);
    ASSERT_FALSE(book) << text;
    EXPECT_EQ(book.error(), "LPF readingOrder 비어 있음") << text;
  }
  ZipWriter bad;
  bad.add("publication.json", "{");
  auto book = open(f, bad);
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error().rfind("publication.json 파싱 실패: ", 0), 0u) << book.error();
}

// Checks the value helpers directly, since many odd inputs would be clumsy to build as whole
// books.
TEST(W3cValues, NamesAndDurations) {
  using pubcore::formats::w3c_link;
  using pubcore::formats::w3c_name;
  // An empty string is a name that was given, so it differs from nullopt.
  EXPECT_EQ(w3c_name(json("")), "");
  // The search goes depth first through nested arrays and skips null and a value that is not a
  // string. It stops at the first usable text, so "later" is not reached.
  EXPECT_EQ(w3c_name(json::parse(R"([null, [{"value": 1}, {"value": "깊은"}], "later"])")), "깊은");
  EXPECT_EQ(w3c_name(json::parse(R"({"language": "en"})")), std::nullopt);
  EXPECT_EQ(w3c_name(json(true)), std::nullopt);

  struct Case {
    const char* duration;
    // Nullopt means that the text is refused and no duration is stored, which is different from a
    // duration of zero.
    std::optional<double> seconds;
  } cases[] = {{"PT1H30M", 5400},
               {"PT0.5S", 0.5},
               {"PT2M2M", 240},
               {"PT90", 0},
               {"PT", 0},
               {"pt1h", 3600},
               {"P1DT2H", std::nullopt},
               {"PT1.5.2S", std::nullopt},
               {"Pt1S", std::nullopt},
               {"PTS", std::nullopt},
               {"PT.S", std::nullopt},
               {"PT1D", std::nullopt},
               {"PT-1S", std::nullopt},
               {"P", std::nullopt}};
  for (const auto& c : cases) {
    // A bad duration must not cost the whole link, so the link is required first and only the key
    // is examined afterwards. For example PT1H30M gives 3600 + 1800 = 5400, and the repeated unit
    // in PT2M2M adds up to 240. PT90 has digits without a unit and counts as 0. All lower case is
    // accepted, but Pt1S is refused.
    auto link = w3c_link(json{{"url", "a.mp3"}, {"duration", c.duration}});
    ASSERT_TRUE(link);
    if (c.seconds) {
      ASSERT_TRUE(link->contains("duration")) << c.duration;
      EXPECT_DOUBLE_EQ((*link)["duration"].get<double>(), *c.seconds) << c.duration;
    } else {
      EXPECT_FALSE(link->contains("duration")) << c.duration;
    }
  }
  // The url must be a string, and a value that is neither string nor object gives no link at all.
  EXPECT_FALSE(w3c_link(json{{"url", 5}}));
  EXPECT_FALSE(w3c_link(json(3)));
}

// ---------------------------------------------------------------- DAISY 2.02

namespace {

// The headings are inserted as markup without escaping, so a caller can also pass in an undeclared
// entity to make the document fail. The doctype goes before the root element, where XML requires
// it.
std::string ncc(std::string_view headings, std::string_view doctype = "") {
  return std::string("<?xml version=\"1.0\"?>") + std::string(doctype) +
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>말하는 책</title></head><body>" +
         std::string(headings) + "</body></html>";
}

// Wraps the given par, seq and media elements without escaping them.
std::string smil(std::string_view body) {
  return "<?xml version=\"1.0\"?><smil><body>" + std::string(body) + "</body></smil>";
}

}  // namespace

// The headings lead to SMIL files, and these lead to the text. Title, contents and reading order
// are all derived by following these links.
TEST(Daisy202, TextBookFromSharedSmil) {
  Fixture f;
  ZipWriter z;
  // The index has an upper-case name and lies in a subdirectory, so it must be found regardless of
  // case and its links resolved against book/. The doctype refers to an external DTD that is not
  // in the archive. The last three headings have no link, no href and a missing SMIL file, and
  // each of them must simply give no contents entry.
  z.add("book/NCC.HTML", ncc("<h1><a href=\"s1.smil#p1\">하나</a></h1><h2><a href=\"s1.smil#p2\">둘</a></h2>"
                             "<h3>no link</h3><h4><a>no href</a></h4><h5><a href=\"missing.smil\">x</a></h5>",
                             "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"));
  // Both headings use the same file, and only the fragment tells their targets apart: p1 leads to
  // #t1 and p2 to #t2.
  z.add("book/s1.smil", smil("<par id=\"p1\"><text src=\"text.html#t1\"/><audio src=\"a1.mp3\"/></par>"
                             "<par id=\"p2\"><text src=\"text.html#t2\"/><audio src=\"a2.mp3\"/></par>"));
  z.add("book/text.html", std::string(2500, 'x'));
  auto book = open(f, z);
  ASSERT_TRUE(book) << book.error();
  const json& m = book->manifest;
  EXPECT_EQ(m["metadata"]["title"], "말하는 책");
  // The SMIL file lists both text and audio. Text decides the profile, so the book is treated as
  // an EPUB and the clips are not used for the reading order.
  EXPECT_EQ(m["metadata"]["conformsTo"], "https://readium.org/webpub-manifest/profiles/epub");
  // The two targets lie in one document, which is listed once and without a fragment.
  EXPECT_EQ(m["readingOrder"], json({{{"href", "book/text.html"}, {"type", "application/xhtml+xml"}}}));
  EXPECT_EQ(m["toc"], json({{{"href", "book/text.html#t1"}, {"title", "하나"}},
                            {{"href", "book/text.html#t2"}, {"title", "둘"}}}));
  EXPECT_EQ(m["resources"], json::array());
  // 2500 bytes hold two full 1024-byte units, hence two positions.
  EXPECT_EQ(book->positions.total, 2u);
}

TEST(Daisy202, AudioOnlyAndFailures) {
  Fixture f;
  {
    ZipWriter z;
    // The first href sits in the XLink namespace under a prefix of its own, so attributes must be
    // matched by local name. The second heading names the same SMIL file again.
    z.add("ncc.html", ncc("<h1><a xmlns:x=\"http://www.w3.org/1999/xlink\" x:href=\"s.smil#b\">장</a></h1>"
                          "<h1><a href=\"s.smil\">again</a></h1>"));
    // Clip 1.mp3 occurs twice, and one audio element has no src.
    z.add("s.smil", smil("<seq><audio src=\"1.mp3\"/><audio src=\"2.mp3\"/></seq><par id=\"b\"><audio src=\"3.mp3\"/>"
                         "<audio src=\"1.mp3\"/><audio/></par>"));
    z.add("1.mp3", "a").add("2.mp3", "b").add("3.mp3", "c");
    auto book = open(f, z);
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->manifest["metadata"]["conformsTo"], "https://readium.org/webpub-manifest/profiles/audiobook");
    // The heading points at #b, but clips are gathered from the whole file, so 1 and 2 come before
    // 3. Repeats are dropped both within the file and when a second heading names it again.
    EXPECT_EQ(book->manifest["readingOrder"], json({{{"href", "1.mp3"}, {"type", "audio/mpeg"}},
                                                    {{"href", "2.mp3"}, {"type", "audio/mpeg"}},
                                                    {{"href", "3.mp3"}, {"type", "audio/mpeg"}}}));
    // In an audiobook without text documents the headings have no text target to point to, so the
    // key is absent.
    EXPECT_FALSE(book->manifest.contains("toc"));
    EXPECT_EQ(book->positions.total, 0u);
  }
  struct Case {
    const char* name;
    std::string ncc_text;
    std::string smil_text;
    std::string expected;
  } cases[] = {
      {"broken smil", ncc("<h1><a href=\"s.smil\">a</a></h1>"), "<smil><text src='x'>",
       "DAISY 2.02: smil에서 텍스트/오디오 못 찾음"},
      {"no headings", ncc(""), smil(""), "DAISY 2.02: smil에서 텍스트/오디오 못 찾음"},
      {"entity", ncc("<h1>&nbsp;</h1>"), smil(""), "ncc.html 파싱 실패: "},
  };
  for (const auto& c : cases) {
    ZipWriter z;
    z.add("ncc.html", c.ncc_text).add("s.smil", c.smil_text);
    auto book = open(f, z);
    ASSERT_FALSE(book) << c.name;
    EXPECT_EQ(book.error().rfind(c.expected, 0), 0u) << c.name << ": " << book.error();
  }
}

// A clip or document the book lacks, or one of a kind its place cannot hold, leaves the reading
// order with a line for the log; the book opens as what the rest of it is.
TEST(Daisy202, DropsReadingOrderEntriesTheBookCannotServe) {
  Fixture f;
  // The fields after the files give the last part of the expected profile URI, the entries that
  // stay, and the names that the log lines must mention.
  struct Case {
    const char* name;
    std::string smil_text;
    std::vector<std::pair<std::string, std::string>> files;
    std::string profile;
    json reading_order;
    std::vector<std::string> dropped;
  } cases[] = {
      {"missing clip of no known type",
       smil("<audio src=\"1.mp3\"/><audio src=\"gone.MP3\"/><audio src=\"2.mp3\"/>"),
       {{"1.mp3", "a"}, {"2.mp3", "b"}},
       "audiobook",
       {{{"href", "1.mp3"}, {"type", "audio/mpeg"}}, {{"href", "2.mp3"}, {"type", "audio/mpeg"}}},
       {"gone.MP3"}},
      {"held clip that is no audio",
       smil("<audio src=\"1.mp3\"/><audio src=\"notes.txt\"/>"),
       {{"1.mp3", "a"}, {"notes.txt", "b"}},
       "audiobook",
       {{{"href", "1.mp3"}, {"type", "audio/mpeg"}}},
       {"notes.txt"}},
      {"text documents all missing",
       smil("<par><text src=\"gone.html#t\"/><audio src=\"1.mp3\"/></par>"),
       {{"1.mp3", "a"}},
       "audiobook",
       {{{"href", "1.mp3"}, {"type", "audio/mpeg"}}},
       {"gone.html"}},
      {"one text document missing",
       smil("<par id=\"p1\"><text src=\"gone.html#t\"/></par><par id=\"p2\"><text src=\"t.html#u\"/></par>"),
       {{"t.html", "<p/>"}},
       "epub",
       {{{"href", "t.html"}, {"type", "application/xhtml+xml"}}},
       {"gone.html"}},
  };
  for (const auto& c : cases) {
    ZipWriter z;
    // All cases share these two headings. In the audio cases the fragments p1 and p2 match no id
    // in the SMIL file, which must do no harm.
    z.add("ncc.html", ncc("<h1><a href=\"s.smil#p1\">하나</a></h1><h1><a href=\"s.smil#p2\">둘</a></h1>"));
    z.add("s.smil", c.smil_text);
    for (const auto& [name, body] : c.files) z.add(name, body);
    auto book = open(f, z);
    ASSERT_TRUE(book) << c.name << ": " << book.error();
    EXPECT_EQ(book->manifest["metadata"]["conformsTo"], "https://readium.org/webpub-manifest/profiles/" + c.profile)
        << c.name;
    EXPECT_EQ(book->manifest["readingOrder"], c.reading_order) << c.name;
    // The sizes are compared with ASSERT because the loop below indexes both lists together.
    ASSERT_EQ(book->dropped.size(), c.dropped.size()) << c.name;
    for (std::size_t i = 0; i < c.dropped.size(); ++i)
      EXPECT_NE(book->dropped[i].find(c.dropped[i]), std::string::npos) << c.name << ": " << book->dropped[i];
    if (c.profile == "epub") {
      // Contents entries of a dropped document go with it.
      EXPECT_EQ(book->manifest["toc"], json({{{"href", "t.html#u"}, {"title", "둘"}}})) << c.name;
      EXPECT_EQ(book->positions.total, 1u) << c.name;
    }
  }
  // If dropping leaves nothing to read or play, the book fails with the same message as one whose
  // SMIL files name no media.
  ZipWriter none;
  none.add("ncc.html", ncc("<h1><a href=\"s.smil\">a</a></h1>")).add("s.smil", smil("<audio src=\"gone.mp3\"/>"));
  auto book = open(f, none);
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error(), "DAISY 2.02: smil에서 텍스트/오디오 못 찾음");
}

// The result is a pair: the text target for a fragment, if there is one, and all the clips of the
// file. Both are already joined to the given directory.
TEST(Daisy202, SmilTargets) {
  using pubcore::formats::smil_targets;
  // The id "a" is on a par and "b" on the text element itself, and both must work as targets. The
  // clip stands outside both par elements.
  std::string s = smil(
      "<par id=\"a\"><text src=\"t.html#x\"/></par><par><text id=\"b\" src=\"u.html\"/></par><audio src=\"z.mp3\"/>");
  EXPECT_EQ(smil_targets(s, "d", std::nullopt).first, "d/t.html#x");
  EXPECT_EQ(smil_targets(s, "d", "b").first, "d/u.html");
  // An unknown fragment falls back to the first text in the file, so a stale link still opens
  // something near.
  EXPECT_EQ(smil_targets(s, "d", "nope").first, "d/t.html#x");
  // An empty directory must not add a leading slash, and an empty fragment acts as none.
  EXPECT_EQ(smil_targets(s, "", "").first, "t.html#x");
  // The fragment limits only the text target; the list of clips covers the whole file.
  EXPECT_EQ(smil_targets(s, "d", "b").second, std::vector<std::string>{"d/z.mp3"});
  // Broken input gives an empty pair and no error, which is what lets the reader skip a bad file
  // and go on.
  auto broken = smil_targets("<smil>", "", std::nullopt);
  EXPECT_FALSE(broken.first);
  EXPECT_TRUE(broken.second.empty());
}

// ---------------------------------------------------------------- DAISY 3

namespace {

// The title argument is markup, not plain text, so tests can pass a missing title element or one
// with child elements. The metadata sits in the extra dc-metadata wrapper of the older package
// format.
std::string opf(std::string_view title, std::string_view items, std::string_view spine) {
  return std::string(
             "<?xml version=\"1.0\"?><package xmlns=\"http://openebook.org/namespaces/oeb-package/1.0/\">"
             "<metadata><dc-metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">") +
         std::string(title) + "</dc-metadata></metadata><manifest>" + std::string(items) + "</manifest><spine>" +
         std::string(spine) + "</spine></package>";
}

// The head carries the title "x", which must not reach the result: the converted page takes its
// title from the caller.
std::string dtbook(std::string_view body) {
  return "<?xml version=\"1.0\"?><!DOCTYPE dtbook PUBLIC \"-//NISO//DTD dtbook 2005-3//EN\" "
         "\"http://www.daisy.org/z3986/2005/dtbook-2005-3.dtd\"><dtbook "
         "xmlns=\"http://www.daisy.org/z3986/2005/dtbook/\">"
         "<head><meta name=\"dc:Title\" content=\"x\"/></head><book>" +
         std::string(body) + "</book></dtbook>";
}

}  // namespace

// The contents are followed through three documents. The NCX entry names book.smil#tcp1, the par
// with that id names book.xml#dtb1, and the DTBook has been converted, so the final link is
// book.converted.xhtml#dtb1.
TEST(Daisy3, TextBookWithConvertedDocumentsAndRemappedToc) {
  Fixture f;
  ZipWriter z;
  // The spine names only the SMIL file, so the text documents have to be found in the manifest by
  // media type. The spaces around the title check that it is trimmed.
  z.add("book/package.opf", opf("<dc:Title> 책 제목 </dc:Title>",
                                "<item id=\"d1\" href=\"book.xml\" media-type=\"application/x-dtbook+xml\"/>"
                                "<item id=\"d2\" href=\"two.xml.xml\" media-type=\"application/x-dtbook+xml\"/>"
                                "<item id=\"ncx\" href=\"nav.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                                "<item id=\"s\" href=\"book.smil\" media-type=\"application/smil\"/>",
                                "<itemref idref=\"s\"/>"));
  z.add("book/book.xml",
        dtbook("<bodymatter><level1 id=\"dtb1\"><hd>첫 장</hd><p>본문 &amp; 끝</p></level1></bodymatter>"));
  z.add("book/two.xml.xml", dtbook("<p>둘</p>"));
  z.add("book/book.smil", smil("<par id=\"tcp1\"><text src=\"book.xml#dtb1\"/><audio src=\"a.mp3\"/></par>"));
  // Besides the link through SMIL there is a nested one that goes straight to the DTBook and one
  // to a SMIL file that the book lacks.
  z.add("book/nav.ncx", "<ncx><navMap>" +
                            testzip::nav_point("장", "book.smil#tcp1", testzip::nav_point("직접", "book.xml#p9")) +
                            testzip::nav_point("없음", "other.smil#q") + "</navMap></ncx>");
  auto book = open(f, z);
  ASSERT_TRUE(book) << book.error();
  const json& m = book->manifest;
  EXPECT_EQ(m["metadata"]["title"], "책 제목");
  // Documents follow manifest order. The name two.xml.xml shows that a repeated extension is
  // removed completely before the new ending is added.
  EXPECT_EQ(m["readingOrder"], json({{{"href", "book/book.converted.xhtml"}, {"type", "application/xhtml+xml"}},
                                     {{"href", "book/two.converted.xhtml"}, {"type", "application/xhtml+xml"}}}));
  ASSERT_TRUE(m.contains("toc"));
  EXPECT_EQ(m["toc"][0]["href"], "book/book.converted.xhtml#dtb1");
  // Only the document name is exchanged. No element with the id p9 exists, and the fragment is
  // passed on without a check.
  EXPECT_EQ(m["toc"][0]["children"][0]["href"], "book/book.converted.xhtml#p9");
  // A target that cannot be resolved keeps its original link, with the directory in front, so the
  // entry stays in the contents.
  EXPECT_EQ(m["toc"][1]["href"], "book/other.smil#q");
  EXPECT_EQ(m["resources"], json::array());

  std::string xhtml = read(*book, "book/book.converted.xhtml");
  // The title comes from the package document, and the ampersand decoded from the source has to be
  // escaped again on output.
  EXPECT_EQ(xhtml,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>"
            "책 제목</title></head><body><section class=\"dtb-bodymatter\"><section id=\"dtb1\" class=\"dtb-level1\">"
            "<h1 class=\"dtb-hd\">첫 장</h1><p>본문 &amp; 끝</p></section></section></body></html>");
  // The stored DTBook is still served as it is in the archive.
  EXPECT_NE(read(*book, "book/book.xml").find("<dtbook"), std::string::npos);
  // Each converted document is short and gives one position.
  EXPECT_EQ(book->positions.total, 2u);
}

TEST(Daisy3, AudioOnlyTitlesAndFailures) {
  Fixture f;
  {
    ZipWriter z;
    // The ending is in upper case and must still be recognised. The title element holds only a
    // child element and no text of its own. The spine starts with the second file and includes an
    // unknown id and a file that cannot be parsed.
    z.add("p.OPF",
          opf("<dc:Title><b>x</b></dc:Title>",
              "<item id=\"s1\" href=\"1.smil\" media-type=\"application/smil\"/>"
              "<item id=\"s2\" href=\"2.smil\" media-type=\"application/smil\"/>"
              "<item id=\"bad\" href=\"bad.smil\" media-type=\"application/smil\"/>",
              "<itemref idref=\"s2\"/><itemref idref=\"missing\"/><itemref idref=\"bad\"/><itemref idref=\"s1\"/>"));
    z.add("2.smil", smil("<audio src=\"b.mp3\"/><audio src=\"a.mp3\"/>"));
    z.add("1.smil", smil("<audio src=\"a.mp3\"/><audio src=\"c.wav\"/>"));
    z.add("bad.smil", "<smil>");
    z.add("a.mp3", "a").add("b.mp3", "b").add("c.wav", "c");
    auto book = open(f, z);
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->manifest["metadata"]["title"], "DAISY");
    // Clips follow the spine, not the manifest: b and a from 2.smil, then c from 1.smil, whose
    // repeated a.mp3 is dropped.
    EXPECT_EQ(book->manifest["readingOrder"],
              json({{{"href", "b.mp3"}, {"type", "audio/mpeg"}},
                    {{"href", "a.mp3"}, {"type", "audio/mpeg"}},
                    {{"href", "c.wav"}, {"type", std::string(pubcore::epub::mime_for("c.wav"))}}}));
    EXPECT_EQ(book->manifest["metadata"]["conformsTo"], "https://readium.org/webpub-manifest/profiles/audiobook");
    // A repeated clip and an unreadable SMIL file are not entries lost from the reading order, so
    // neither is reported.
    EXPECT_TRUE(book->dropped.empty());
  }
  {
    // A clip the book lacks goes; the rest still plays.
    ZipWriter z;
    z.add("p.opf",
          opf("", "<item id=\"s1\" href=\"1.smil\" media-type=\"application/smil\"/>", "<itemref idref=\"s1\"/>"));
    z.add("1.smil", smil("<audio src=\"gone.bin\"/><audio src=\"a.mp3\"/>")).add("a.mp3", "a");
    auto book = open(f, z);
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->manifest["readingOrder"], json({{{"href", "a.mp3"}, {"type", "audio/mpeg"}}}));
    // The missing clip is taken out and named in one line, while the remaining clip keeps the book
    // open.
    ASSERT_EQ(book->dropped.size(), 1u);
    EXPECT_NE(book->dropped[0].find("gone.bin"), std::string::npos);
  }
  struct Case {
    const char* name;
    std::string opf_text;
    std::string dtbook_text;
    std::string expected;
  } cases[] = {
      {"bad opf", "<package>", "", "OPF 파싱 실패: "},
      {"nothing", opf("", "", ""), "", "DAISY 3: dtbook도 오디오도 없음"},
      {"bad dtbook", opf("", "<item id=\"d\" href=\"d.xml\" media-type=\"application/x-dtbook+xml\"/>", ""), "<dtbook>",
       "dtbook 파싱 실패: "},
      {"no book element", opf("", "<item id=\"d\" href=\"d.xml\" media-type=\"application/x-dtbook+xml\"/>", ""),
       "<dtbook><head/></dtbook>", "dtbook에 book 요소 없음"},
      {"missing dtbook", opf("", "<item id=\"d\" href=\"gone.xml\" media-type=\"application/x-dtbook+xml\"/>", ""),
       "<dtbook/>", "entry 'gone.xml' not found"},
  };
  for (const auto& c : cases) {
    ZipWriter z;
    // The DTBook entry is added even when its text is empty; the first two cases fail before it
    // matters.
    z.add("package.opf", c.opf_text).add("d.xml", c.dtbook_text);
    auto book = open(f, z);
    ASSERT_FALSE(book) << c.name;
    EXPECT_EQ(book.error().rfind(c.expected, 0), 0u) << c.name << ": " << book.error();
  }
}

TEST(Daisy3, EscapedDtbookPathsAreFound) {
  Fixture f;
  ZipWriter z;
  // The href is percent-encoded while the zip entry holds a plain space, so lookup must decode the
  // name.
  z.add("package.opf", opf("<dc:Title>t</dc:Title>",
                           "<item id=\"d\" href=\"my%20book.xml\" media-type=\"application/x-dtbook+xml\"/>", ""));
  z.add("my book.xml", dtbook("<p>x</p>"));
  auto book = open(f, z);
  ASSERT_TRUE(book) << book.error();
  // The new href is built from the encoded spelling. Reading it back below shows that the
  // generated document is found under that same spelling.
  EXPECT_EQ(book->manifest["readingOrder"][0]["href"], "my%20book.converted.xhtml");
  EXPECT_NE(read(*book, "my%20book.converted.xhtml").find("<p>x</p>"), std::string::npos);
}

// ---------------------------------------------------------------- DTBook conversion

TEST(DtbookToXhtml, Conversions) {
  // Each case gives the inside of the book element and the exact body expected for it. Comparing
  // text also fixes the attribute order, in which id comes before lang and class, and src before
  // alt.
  struct Case {
    const char* name;
    // Elements without an HTML counterpart keep their name as a class with the prefix dtb-, and
    // unknown ones become a div. Headings take their number from the nesting of levels: hd in
    // level2 gives h2, in bodymatter alone h1, and seven levels deep it stops at h6. A javascript
    // link loses its attribute, even with leading space or mixed case, but the element and its
    // text remain.
    std::string body;
    std::string expected;
  } cases[] = {
      {"ordered list", "<list type=\"ol\"><li>a</li></list>", "<ol class=\"dtb-list\"><li>a</li></ol>"},
      {"other list", "<list type=\"pl\"><li>a</li></list><list/>",
       "<ul class=\"dtb-list\"><li>a</li></ul><ul class=\"dtb-list\"></ul>"},
      {"headings by depth", "<level1><hd>A</hd><level2><hd>B</hd></level2></level1><bodymatter><hd>C</hd></bodymatter>",
       "<section class=\"dtb-level1\"><h1 class=\"dtb-hd\">A</h1><section class=\"dtb-level2\"><h2 "
       "class=\"dtb-hd\">B</h2>"
       "</section></section><section class=\"dtb-bodymatter\"><h1 class=\"dtb-hd\">C</h1></section>"},
      {"deep heading clamps to 6",
       "<level><level><level><level><level><level><level><bridgehead>x</bridgehead></level></level></level></level>"
       "</level></level></level>",
       "<section class=\"dtb-level\"><section class=\"dtb-level\"><section class=\"dtb-level\"><section "
       "class=\"dtb-level\">"
       "<section class=\"dtb-level\"><section class=\"dtb-level\"><section class=\"dtb-level\"><h6 "
       "class=\"dtb-bridgehead\">x</h6>"
       "</section></section></section></section></section></section></section>"},
      {"image keeps src and alt only", "<img smilref=\"s.smil\" alt=\"그림\" src=\"p.png\" class=\"c\"/>",
       "<img src=\"p.png\" alt=\"그림\"/>"},
      {"attribute order and lang", "<p xml:lang=\"ko\" id=\"x\">t</p>", "<p id=\"x\" lang=\"ko\">t</p>"},
      {"quotes", "<p id='a\"b'>say \"hi\"</p>", "<p id=\"a&quot;b\">say \"hi\"</p>"},
      {"br loses content", "<br>gone</br>", "<br/>"},
      {"table", "<table><tr><td colspan=\"2\" rowspan=\"1\">x</td></tr><col/></table>",
       "<table><tr><td colspan=\"2\" rowspan=\"1\">x</td></tr><col></col></table>"},
      {"image group", "<imggroup><img src=\"a.png\"/><caption>c</caption></imggroup>",
       "<figure class=\"dtb-imggroup\"><img src=\"a.png\"/><figcaption class=\"dtb-caption\">c</figcaption></figure>"},
      {"unknown element and comments", "<weird a=\"1\"><!-- c --><?pi x?>t</weird>",
       "<div class=\"dtb-weird\">t</div>"},
      {"spans and notes", "<sent>s</sent><noteref href=\"#n\">1</noteref><note id=\"n\">n</note>",
       "<span class=\"dtb-sent\">s</span><a href=\"#n\" class=\"dtb-noteref\">1</a><aside id=\"n\" "
       "class=\"dtb-note\">n</aside>"},
      {"whitespace kept", "<p>a</p>\n  <p>b</p>", "<p>a</p>\n  <p>b</p>"},
      {"script links dropped", "<a href=\" JavaScript:alert(1)\">x</a><img src=\"javascript:x\"/><a href=\"#ok\">y</a>",
       "<a>x</a><img/><a href=\"#ok\">y</a>"},
  };
  for (const auto& c : cases) {
    // The title holds an ampersand and quotes to show the rule for text: the ampersand is escaped
    // and quotes stay as they are. Inside attribute values quotes are escaped as well, as the
    // quotes case shows.
    auto out = pubcore::formats::dtbook_to_xhtml(dtbook(c.body), "T & \"Q\"");
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    // The frame is the same for all cases, so the table holds only the part that the conversion of
    // the body produces.
    std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
        "<head><title>T &amp; \"Q\"</title></head><body>" +
        c.expected + "</body></html>";
    EXPECT_EQ(*out, expected) << c.name;
  }
}
