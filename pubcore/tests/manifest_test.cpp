// Publication manifest and position list: layout, key order and the arithmetic of positions.
#include <gtest/gtest.h>

#include <map>

#include "testsupport/epub_builder.hpp"
#include "pubcore/epub.hpp"

using pubcore::epub::json;
namespace epub = pubcore::epub;

namespace {

epub::SizeOf sizes(std::map<std::string, std::uint64_t> table) {
  return [table = std::move(table)](const std::string& path) -> std::uint64_t {
    auto it = table.find(path);
    return it == table.end() ? 0 : it->second;
  };
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

TEST(Positions, FiveThousandAndHundredBytesByteForByte) {
  const json order = json::parse(R"([{"href":"a.xhtml","type":"application/xhtml+xml"},
                                     {"href":"b.xhtml","type":"application/xhtml+xml"}])");
  const json list = epub::synth_positions(order, sizes({{"a.xhtml", 5000}, {"b.xhtml", 100}}));
  const char* expected =
      R"({"positions":[)"
      R"({"href":"a.xhtml","locations":{"position":1,"progression":0.0,"totalProgression":0.0},"type":"application/xhtml+xml"},)"
      R"({"href":"a.xhtml","locations":{"position":2,"progression":0.25,"totalProgression":0.2},"type":"application/xhtml+xml"},)"
      R"({"href":"a.xhtml","locations":{"position":3,"progression":0.5,"totalProgression":0.4},"type":"application/xhtml+xml"},)"
      R"({"href":"a.xhtml","locations":{"position":4,"progression":0.75,"totalProgression":0.6},"type":"application/xhtml+xml"},)"
      R"({"href":"b.xhtml","locations":{"position":5,"progression":0.0,"totalProgression":0.8},"type":"application/xhtml+xml"}],)"
      R"("total":5})";
  EXPECT_EQ(dump(list), expected);
}

TEST(Positions, CountPerResourceSize) {
  struct Case {
    std::uint64_t size;
    std::uint64_t positions;
  };
  for (const Case c : {Case{0, 1}, Case{1023, 1}, Case{1024, 1}, Case{2047, 1}, Case{2048, 2}, Case{3071, 2},
                       Case{3072, 3}, Case{1'000'000, 976}}) {
    const json order = json::parse(R"([{"href":"x.xhtml","type":"t"}])");
    const json list = epub::synth_positions(order, sizes({{"x.xhtml", c.size}}));
    EXPECT_EQ(list["total"], c.positions) << c.size;
    EXPECT_EQ(list["positions"].size(), c.positions) << c.size;
  }
}

TEST(Positions, HrefsAreMeasuredByEntryButCarriedUnchanged) {
  const json order = json::parse(R"([{"href":"Text/ch%201.xhtml#x"},{"href":"missing.xhtml","type":"t"},{"type":"t"},{"href":7}])");
  const json list = epub::synth_positions(order, sizes({{"Text/ch 1.xhtml", 4096}}));
  ASSERT_EQ(list["total"], 7u);
  EXPECT_EQ(list["positions"][0]["href"], "Text/ch%201.xhtml#x");
  EXPECT_TRUE(list["positions"][0]["type"].is_null());
  EXPECT_EQ(list["positions"][4]["href"], "missing.xhtml");
  EXPECT_TRUE(list["positions"][5]["href"].is_null());
  EXPECT_EQ(list["positions"][6]["href"], 7);  // copied whatever JSON it is
  EXPECT_EQ(list["positions"][6]["locations"]["position"], 7u);
}

TEST(Positions, EmptyReadingOrder) {
  EXPECT_EQ(dump(epub::synth_positions(json::array(), sizes({}))), R"({"positions":[],"total":0})");
}

TEST(Positions, HostileDeclaredSizesStayBounded) {
  // 300 entries each declaring almost 4 GiB: unbounded, that would be over a billion positions.
  json order = json::array();
  std::map<std::string, std::uint64_t> table;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "c" + std::to_string(i) + ".xhtml";
    order.push_back({{"href", name}, {"type", "application/xhtml+xml"}});
    table[name] = 0xFFFFFFF0ull;
  }
  const json list = epub::synth_positions(order, sizes(table));
  EXPECT_EQ(list["total"], 100'000u);
  EXPECT_EQ(list["positions"].size(), 100'000u);
  // Every resource keeps at least its one position, and the numbering stays continuous.
  EXPECT_EQ(list["positions"].back()["href"], "c299.xhtml");
  EXPECT_EQ(list["positions"].back()["locations"]["position"], 100'000u);
  EXPECT_LT(list["positions"].back()["locations"]["totalProgression"].get<double>(), 1.0);
}

TEST(Positions, ZipSizesReadTheDirectoryAndGeneratedLengthsTheMap) {
  testzip::TempDir dir;
  testzip::ZipWriter z;
  z.add("a.xhtml", std::string(3000, 'a'));  // deflated: the uncompressed size counts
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
  const json list = epub::synth_positions(order, epub::generated_lengths(generated));
  EXPECT_EQ(list["total"], 5u);
}

TEST(Manifest, LayoutAndKeyOrder) {
  json order = json::parse(R"([{"href":"a.xhtml","type":"application/xhtml+xml"}])");
  json m = epub::manifest_json("T", "ko", "id-1", "https://readium.org/webpub-manifest/profiles/epub", order,
                               json::array(), json::parse(R"([{"href":"a.xhtml","title":"A"}])"));
  m["metadata"]["author"] = "Kim";
  m["metadata"]["readingProgression"] = "rtl";
  EXPECT_EQ(dump(m),
            R"({"@context":"https://readium.org/webpub-manifest/context.jsonld",)"
            R"("links":[{"href":"manifest.json","rel":"self","type":"application/webpub+json"},)"
            R"({"href":"positions.json","rel":"http://readium.org/position-list","type":"application/vnd.readium.position-list+json"}],)"
            R"("metadata":{"author":"Kim","conformsTo":"https://readium.org/webpub-manifest/profiles/epub","identifier":"id-1","language":"ko","readingProgression":"rtl","title":"T"},)"
            R"("readingOrder":[{"href":"a.xhtml","type":"application/xhtml+xml"}],"resources":[],)"
            R"("toc":[{"href":"a.xhtml","title":"A"}]})");

  const json without = epub::manifest_json("T", "en", "", "p", json::array(), json::array(), std::nullopt);
  EXPECT_FALSE(without.contains("toc"));
}
