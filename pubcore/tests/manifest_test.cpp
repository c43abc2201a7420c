// Publication manifest and position list: layout, key order and the arithmetic of positions.
#include <gtest/gtest.h>

#include <map>

#include "pubcore/epub.hpp"
#include "testsupport/epub_builder.hpp"

using pubcore::epub::json;
namespace epub = pubcore::epub;

namespace {

// Stands in for an archive's size lookup. The table is taken by value and moved into the lambda,
// so the returned function owns its data and can outlive the caller's map.
epub::SizeOf sizes(std::map<std::string, std::uint64_t> table) {
  return [table = std::move(table)](const std::string& path) -> std::uint64_t {
    auto it = table.find(path);
    // An unknown path measures 0, the same answer zip_sizes gives for a missing entry, and so it
    // still earns one position.
    return it == table.end() ? 0 : it->second;
  };
}

// Compact output with non-ASCII text left unescaped. The replace handler turns invalid UTF-8 into
// U+FFFD; the default handler would throw on it.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Parsing the served text lets tests look at single fields, and it throws if the text is not valid
// JSON.
json parsed(const epub::PositionList& list) { return json::parse(list.json_text()); }

// The position list built the plain way, as one JSON tree with an object per position, and
// dumped as the scheme dumps JSON: the served text must be exactly this.
std::string reference_text(const json& order, const epub::SizeOf& size_of) {
  // Counts are settled in a first pass because totalProgression divides by the grand total, which
  // is not known until the last item has been measured.
  std::vector<std::uint64_t> counts;
  // The budget is what remains of 100,000 positions after each item has its guaranteed one. The
  // comparison keeps the unsigned subtraction from wrapping; with 100,000 items or more the budget
  // is 0 and each item gets exactly one.
  std::uint64_t total = 0, budget = order.size() < 100'000 ? 100'000 - order.size() : 0;
  for (const auto& item : order) {
    const bool named = item.is_object() && item.contains("href") && item["href"].is_string();
    // The fragment and percent escapes are removed for the size lookup alone. An item without a
    // string href is looked up under the empty path.
    const std::uint64_t size = size_of(epub::zip_entry_path(named ? item["href"].get<std::string>() : ""));
    // One position per full 1,024 bytes, never less than one: 5,000 bytes give 4, so 3 are extra.
    // The budget is spent in reading order, so an early huge item can use up what later ones would
    // have had.
    const std::uint64_t extra = std::min((size >= 2048 ? size / 1024 : 1) - 1, budget);
    budget -= extra;
    counts.push_back(1 + extra);
    total += 1 + extra;
  }
  // Starts as an explicit array so that an empty reading order dumps as [] and not as null.
  json list = json::array();
  std::uint64_t g = 0;
  for (std::size_t n = 0; n < counts.size(); ++n) {
    // A missing key becomes null instead of being left out, so the position objects all have the
    // same three keys. The is_object test comes first because an item may be a bare string.
    auto copy = [&](const char* key) {
      return order[n].is_object() && order[n].contains(key) ? order[n][key] : json(nullptr);
    };
    // The outer counter runs on across items while the inner one restarts. Both fractions are
    // taken from zero-based counters, so they begin at 0.0 and never reach 1.0, while position
    // counts from 1. The casts prevent integer division, which would make each fraction 0.
    for (std::uint64_t i = 0; i < counts[n]; ++i, ++g)
      list.push_back({{"href", copy("href")},
                      {"locations",
                       {{"position", g + 1},
                        {"progression", static_cast<double>(i) / static_cast<double>(counts[n])},
                        {"totalProgression", static_cast<double>(g) / static_cast<double>(total)}}},
                      {"type", copy("type")}});
  }
  return dump(json{{"positions", list}, {"total", total}});
}

}  // namespace

// 5,000 bytes make 4 positions and 100 bytes make 1, 5 in all. The second position of a.xhtml is
// therefore 1/4 = 0.25 into its chapter and 1/5 = 0.2 into the book, and b.xhtml starts at 4/5 =
// 0.8. The literal also pins the key order and the way 0.0 is written.
TEST(Positions, FiveThousandAndHundredBytesByteForByte) {
  const json order = json::parse(R"([{"href":"a.xhtml","type":"application/xhtml+xml"},
                                     {"href":"b.xhtml","type":"application/xhtml+xml"}])");
  const auto list = epub::synth_positions(order, sizes({{"a.xhtml", 5000}, {"b.xhtml", 100}}));
  const char* expected =
      R"({"positions":[)"
      R"({"href":"a.xhtml","locations":{"position":1,"progression":0.0,"totalProgression":0.0},"type":"application/xhtml+xml"},)"
      R"({"href":"a.xhtml","locations":{"position":2,"progression":0.25,"totalProgression":0.2},"type":"application/xhtml+xml"},)"
      R"({"href":"a.xhtml","locations":{"position":3,"progression":0.5,"totalProgression":0.4},"type":"application/xhtml+xml"},)"
      R"({"href":"a.xhtml","locations":{"position":4,"progression":0.75,"totalProgression":0.6},"type":"application/xhtml+xml"},)"
      R"({"href":"b.xhtml","locations":{"position":5,"progression":0.0,"totalProgression":0.8},"type":"application/xhtml+xml"}],)"
      R"("total":5})";
  EXPECT_EQ(list.json_text(), expected);
}

// Sizes on both sides of each step: division rounds down, so 2,047 bytes still give one position
// and 2,048 give two, and 1,000,000 / 1,024 = 976.56 gives 976.
TEST(Positions, CountPerResourceSize) {
  struct Case {
    std::uint64_t size;
    std::uint64_t positions;
  };
  for (const Case c : {Case{0, 1}, Case{1023, 1}, Case{1024, 1}, Case{2047, 1}, Case{2048, 2}, Case{3071, 2},
                       Case{3072, 3}, Case{1'000'000, 976}}) {
    const json order = json::parse(R"([{"href":"x.xhtml","type":"t"}])");
    const json list = parsed(epub::synth_positions(order, sizes({{"x.xhtml", c.size}})));
    EXPECT_EQ(list["total"], c.positions) << c.size;
    EXPECT_EQ(list["positions"].size(), c.positions) << c.size;
  }
}

TEST(Positions, HrefsAreMeasuredByEntryButCarriedUnchanged) {
  const json order =
      json::parse(R"([{"href":"Text/ch%201.xhtml#x"},{"href":"missing.xhtml","type":"t"},{"type":"t"},{"href":7}])");
  // The table holds the decoded name, so 4,096 bytes are found, and 4 positions given, only if the
  // href is turned into an entry path first. The other three items have no size and add one each,
  // which makes 7.
  const json list = parsed(epub::synth_positions(order, sizes({{"Text/ch 1.xhtml", 4096}})));
  ASSERT_EQ(list["total"], 7u);
  EXPECT_EQ(list["positions"][0]["href"], "Text/ch%201.xhtml#x");
  EXPECT_TRUE(list["positions"][0]["type"].is_null());
  EXPECT_EQ(list["positions"][4]["href"], "missing.xhtml");
  EXPECT_TRUE(list["positions"][5]["href"].is_null());
  EXPECT_EQ(list["positions"][6]["href"], 7);  // copied whatever JSON it is
  EXPECT_EQ(list["positions"][6]["locations"]["position"], 7u);
}

TEST(Positions, EmptyReadingOrder) {
  EXPECT_EQ(epub::synth_positions(json::array(), sizes({})).json_text(), R"({"positions":[],"total":0})");
  // A default-constructed list must serve the same valid JSON as an empty book, not an empty
  // string.
  EXPECT_EQ(epub::PositionList{}.json_text(), R"({"positions":[],"total":0})");
}

TEST(Positions, HostileDeclaredSizesStayBounded) {
  // 300 entries each declaring almost 4 GiB: unbounded, that would be over a billion positions.
  json order = json::array();
  std::map<std::string, std::uint64_t> table;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "c" + std::to_string(i) + ".xhtml";
    order.push_back({{"href", name}, {"type", "application/xhtml+xml"}});
    // The first chapter alone would ask for 4,194,303 positions. It takes its own one plus the
    // whole budget of 99,700, and the other 299 chapters get one each, which adds up to 100,000.
    table[name] = 0xFFFFFFF0ull;
  }
  const auto records = epub::synth_positions(order, sizes(table));
  EXPECT_EQ(records.json_text(), reference_text(order, sizes(table)));
  const json list = parsed(records);
  EXPECT_EQ(list["total"], 100'000u);
  EXPECT_EQ(list["positions"].size(), 100'000u);
  // Every resource keeps at least its one position, and the numbering stays continuous.
  EXPECT_EQ(list["positions"].back()["href"], "c299.xhtml");
  EXPECT_EQ(list["positions"].back()["locations"]["position"], 100'000u);
  // The last position is 99,999 / 100,000 of the way through, so the end of the book is never
  // reported as 1.
  EXPECT_LT(list["positions"].back()["locations"]["totalProgression"].get<double>(), 1.0);
}

TEST(Positions, ZipSizesReadTheDirectoryAndGeneratedLengthsTheMap) {
  testzip::TempDir dir;
  testzip::ZipWriter z;
  z.add("a.xhtml", std::string(3000, 'a'));  // deflated: the uncompressed size counts
  // Four bytes of content with a declared size of almost 4 GiB. The lookup must return the
  // declared figure, so the result does not depend on what the entry really holds.
  z.add_declaring("lie.xhtml", "tiny", 0xFFFFFFF0u);
  z.write(dir / "z.zip");
  auto archive = pubcore::zip::Archive::open((dir / "z.zip").string());
  ASSERT_TRUE(archive) << archive.error();
  const auto size_of = epub::zip_sizes(*archive);
  EXPECT_EQ(size_of("a.xhtml"), 3000u);
  EXPECT_EQ(size_of("lie.xhtml"), 0xFFFFFFF0u);
  EXPECT_EQ(size_of("nope"), 0u);

  std::unordered_map<std::string, pubcore::Bytes> generated{{"g.xhtml", pubcore::Bytes(5000, 'x')}};
  const json order = json::parse(R"([{"href":"g.xhtml"},{"href":"absent.xhtml"}])");
  // 5,000 generated bytes give 4 positions, and the href absent from the map counts as empty and
  // gives 1.
  EXPECT_EQ(epub::synth_positions(order, epub::generated_lengths(generated)).total, 5u);
}

TEST(Positions, ServedTextIsExactlyTheDumpOfTheTree) {
  // Hrefs and types of every JSON kind, invalid UTF-8, sizes whose fractions need every digit,
  // and lists long enough for progressions small enough to be written with an exponent.
  struct Case {
    const char* what;
    const char* order;
    std::map<std::string, std::uint64_t> sizes;
  };
  // The long book has 70,312 + 4 = 70,316 positions, so its second totalProgression is about
  // 1.4e-05 and needs an exponent. In the odd row only the first item has a size, looked up
  // without its fragment; the items with no usable href still get one position and have their
  // values copied through.
  const Case cases[] = {
      {"empty chapter", R"([{"href":"e.xhtml","type":"application/xhtml+xml"}])", {{"e.xhtml", 0}}},
      {"exactly 1,024 bytes", R"([{"href":"k.xhtml","type":"application/xhtml+xml"}])", {{"k.xhtml", 1024}}},
      {"thirds and sevenths",
       R"([{"href":"a.xhtml","type":"t"},{"href":"b.xhtml","type":"t"},{"href":"c.xhtml"}])",
       {{"a.xhtml", 3 * 1024}, {"b.xhtml", 7 * 1024}, {"c.xhtml", 333'333}}},
      {"a million bytes", R"([{"href":"m.xhtml","type":"t"}])", {{"m.xhtml", 1'000'000}}},
      {"long book",
       R"([{"href":"big.xhtml","type":"application/xhtml+xml"},{"href":"tail.xhtml"}])",
       {{"big.xhtml", 72'000'000}, {"tail.xhtml", 5000}}},
      {"odd hrefs and types",
       R"([{"href":"장 1.xhtml#frag","type":"application/xhtml+xml"},{"href":7,"type":["x"]},{"type":null},)"
       R"({"href":{"b":1,"a":"q\"uote"}},"bare",{"href":"ctl\u0001.xhtml","type":"t"}])",
       {{"장 1.xhtml", 9000}}},
  };
  for (const Case& c : cases) {
    const json order = json::parse(c.order);
    EXPECT_EQ(epub::synth_positions(order, sizes(c.sizes)).json_text(), reference_text(order, sizes(c.sizes)))
        << c.what;
  }
  // Bytes that are not UTF-8 in an href are replaced as the rest of the served JSON does.
  const json bad = json::array({json{{"href", std::string("c\xff.xhtml")}, {"type", "t"}}});
  const std::string text = epub::synth_positions(bad, sizes({})).json_text();
  EXPECT_EQ(text, reference_text(bad, sizes({})));
  // Both texts could agree and still be wrong in the same way, so the replacement character is
  // looked for as well.
  EXPECT_NE(text.find("c\ufffd.xhtml"), std::string::npos) << text;
}

TEST(Positions, RecordsOfARealFixedLayoutBookWithAudioInItsSpine) {
  // A pre-paginated EPUB read through its own reader: an empty page, one of exactly 1,024 bytes,
  // a long one, and an audio clip in the spine, all measured by the sizes the zip declares.
  testzip::TempDir dir;
  testzip::ZipWriter z;
  z.add("mimetype", "application/epub+zip", testzip::Method::Stored)
      .add("META-INF/container.xml", testzip::container_xml("OEBPS/content.opf"))
      .add("OEBPS/content.opf",
           testzip::package_xml(
               R"(<dc:identifier id="uid">urn:fxl</dc:identifier><dc:title>F</dc:title>)"
               R"(<meta property="rendition:layout">pre-paginated</meta>)",
               R"(<item id="p0" href="p0.xhtml" media-type="application/xhtml+xml"/>)"
               R"(<item id="p1" href="p1.xhtml" media-type="application/xhtml+xml"/>)"
               R"(<item id="p2" href="p2.xhtml" media-type="application/xhtml+xml"/>)"
               R"(<item id="a" href="clip.mp3" media-type="audio/mpeg"/>)",
               R"(<itemref idref="p0"/><itemref idref="p1"/><itemref idref="p2"/><itemref idref="a"/>)"))
      .add("OEBPS/p0.xhtml", "")
      .add("OEBPS/p1.xhtml", std::string(1024, 'x'))
      .add("OEBPS/p2.xhtml", std::string(50'000, 'y'))
      .add("OEBPS/clip.mp3", std::string(4096, '\0'), testzip::Method::Stored);
  z.write(dir / "fxl.epub");
  auto book = epub::parse((dir / "fxl.epub").string());
  ASSERT_TRUE(book) << book.error();
  const json& order = book->manifest["readingOrder"];
  ASSERT_EQ(order.size(), 4u);
  // The finished file is opened a second time so that the reference measures the same declared
  // sizes, independently of the reader's own result.
  auto archive = pubcore::zip::Archive::open((dir / "fxl.epub").string());
  ASSERT_TRUE(archive) << archive.error();
  // In spine order: the empty page 1, 1,024 bytes 1, 50,000 bytes 48 and the 4,096-byte clip 4.
  // Audio is counted by size like a page, not by its duration.
  EXPECT_EQ(book->positions.total, 1u + 1u + 48u + 4u);
  EXPECT_EQ(book->positions.json_text(), reference_text(order, epub::zip_sizes(*archive)));
}

// author and readingProgression are added last yet come out in alphabetical place, because the
// JSON object sorts its keys. The order of assignment therefore has no effect on the served bytes.
TEST(Manifest, LayoutAndKeyOrder) {
  json order = json::parse(R"([{"href":"a.xhtml","type":"application/xhtml+xml"}])");
  json m = epub::manifest_json("T", "ko", "id-1", "https://readium.org/webpub-manifest/profiles/epub", order,
                               json::array(), json::parse(R"([{"href":"a.xhtml","title":"A"}])"));
  m["metadata"]["author"] = "Kim";
  m["metadata"]["readingProgression"] = "rtl";
  EXPECT_EQ(
      dump(m),
      R"({"@context":"https://readium.org/webpub-manifest/context.jsonld",)"
      R"("links":[{"href":"manifest.json","rel":"self","type":"application/webpub+json"},)"
      R"({"href":"positions.json","rel":"http://readium.org/position-list","type":"application/vnd.readium.position-list+json"}],)"
      R"("metadata":{"author":"Kim","conformsTo":"https://readium.org/webpub-manifest/profiles/epub","identifier":"id-1","language":"ko","readingProgression":"rtl","title":"T"},)"
      R"("readingOrder":[{"href":"a.xhtml","type":"application/xhtml+xml"}],"resources":[],)"
      R"("toc":[{"href":"a.xhtml","title":"A"}]})");

  // Passing nullopt leaves the toc key out altogether, while the empty resources list above is
  // still written as [].
  const json without = epub::manifest_json("T", "en", "", "p", json::array(), json::array(), std::nullopt);
  EXPECT_FALSE(without.contains("toc"));
}
