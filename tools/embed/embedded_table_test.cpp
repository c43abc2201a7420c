// Checks the table that is linked into the program.
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/embedded.hpp"

namespace emb = app_lib::embedded;

namespace {

// Two maps, filled as the records are walked, check the content-to-block pairing in both
// directions; the final count then covers blocks that no record uses.
TEST(EmbeddedFiles, EveryRecordReadsBackAndIdenticalFilesShareOneBlock) {
  const auto& table = emb::files();
  ASSERT_FALSE(table.records.empty());
  std::map<pubcore::Bytes, std::uint32_t> block_of_content;
  std::map<std::uint32_t, pubcore::Bytes> content_of_block;
  for (std::size_t i = 0; i < table.records.size(); ++i) {
    const auto& r = table.records[i];
    if (i > 0) {
      EXPECT_LT(table.records[i - 1].path, r.path) << "records must be sorted and unique";
    }
    auto bytes = emb::read(table, r);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->size(), r.size) << r.path;
    // emplace leaves an existing entry alone, so it->second is the block of the first file with
    // these bytes. If two equal files sat in blocks 3 and 5, the second would compare 3 with 5 and
    // fail.
    auto [it, fresh] = block_of_content.emplace(*bytes, r.block);
    EXPECT_EQ(it->second, r.block) << r.path << " repeats another file's content in a block of its own";
    auto [jt, fresh_block] = content_of_block.emplace(r.block, *bytes);
    EXPECT_EQ(jt->second, *bytes) << r.path << " shares a block with different content";
  }
  // Once the pairing is one to one, distinct contents equal blocks in use, so a larger
  // table.blocks means an unreferenced block.
  EXPECT_EQ(block_of_content.size(), table.blocks.size()) << "every block is used, once per distinct content";
}

TEST(EmbeddedFiles, EntryPageAndTestPublicationsArePresent) {
  const auto& table = emb::files();
  for (const char* path :
       {"/index.html", "/rtl/manifest.json", "/rtl/positions.json", "/rtl/chapter1.xhtml", "/rtl/chapter2.xhtml",
        "/rtl/chapter3.xhtml", "/pdfbook/manifest.json", "/pdfbook/book.pdf"}) {
    EXPECT_NE(emb::find(table, path), nullptr) << path;
  }
  auto manifest = emb::read(table, *emb::find(table, "/rtl/manifest.json"));
  ASSERT_TRUE(manifest.has_value());
  auto m = nlohmann::json::parse(manifest->begin(), manifest->end());
  EXPECT_EQ(m["metadata"]["readingProgression"], "rtl");
  EXPECT_EQ(m["readingOrder"].size(), 3u);
  auto pdf = emb::read(table, *emb::find(table, "/pdfbook/book.pdf"));
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 5), "%PDF-");
}

TEST(EmbeddedFiles, EntryPageRefersOnlyToEmbeddedAssets) {
  const auto& table = emb::files();
  auto html = emb::read(table, *emb::find(table, "/index.html"));
  ASSERT_TRUE(html.has_value());
  std::string text(html->begin(), html->end());
  std::size_t pos = 0;
  int refs = 0;
  // The match starts at the opening quote, so the path lies strictly between the quotes: with pos
  // 10 and end 23 it is the 12 characters from 11.
  while ((pos = text.find("\"/assets/", pos)) != std::string::npos) {
    auto end = text.find('"', pos + 1);
    ASSERT_NE(end, std::string::npos);
    std::string path = text.substr(pos + 1, end - pos - 1);
    EXPECT_NE(emb::find(table, path), nullptr) << path;
    ++refs;
    // Resuming at the closing quote moves the search forward each time, so the loop ends.
    pos = end;
  }
  // Without this, a page with no matching reference would pass with nothing checked.
  EXPECT_GT(refs, 0);
}

}  // namespace
