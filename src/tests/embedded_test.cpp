/*
 * Packs small sets of files in memory with `pack`, lays the result out as a table, and checks what
 * `find` and `read` give back. A path leads to a record, the record names a block by index and
 * gives the file's size, and `read` turns that block back into the file's bytes. Failures come
 * back as results without a value, so the refusal cases test `has_value()`. The media type checks
 * need no table, since they work from the path alone.
 */
#include <gtest/gtest.h>

#include "app/embedded.hpp"

namespace emb = app_lib::embedded;

namespace {

pubcore::Bytes bytes_of(std::string_view s) { return pubcore::Bytes(s.begin(), s.end()); }

// A table view over packed data, as the generated code lays it out.
struct View {
  // Must outlive the blocks below, which point into its bytes; this is why the constructor moves
  // the packed data in before taking any pointer.
  emb::Packed packed;
  std::vector<emb::Block> blocks;
  std::vector<emb::Record> records;
  emb::Table table;
  explicit View(emb::Packed p) : packed(std::move(p)) {
    for (auto& b : packed.blocks) blocks.push_back({b.data(), b.size()});
    for (auto& [path, rec] : packed.records) records.push_back({path, rec.first, rec.second});
    // Set last, when both vectors have stopped growing: the table refers to their storage, which a
    // later `push_back` could move.
    table = {records, blocks};
  }
};

TEST(EmbeddedTable, IdenticalFilesShareOneBlockAndReadBack) {
  std::string sheet(15000, ' ');
  // Steps 15 letters at a time (7919 % 26 = 15), giving a, p, e and so on through the whole
  // alphabet.
  for (std::size_t i = 0; i < sheet.size(); ++i) sheet[i] = static_cast<char>('a' + (i * 7919) % 26);
  auto packed = emb::pack({{"/assets/before-b.js", bytes_of(sheet)},
                           {"/index.html", bytes_of("<!doctype html><title>t</title>")},
                           {"/assets/before-a.js", bytes_of(sheet)},
                           {"/assets/before-c.js", bytes_of(sheet)},
                           {"/empty.txt", {}}});
  ASSERT_TRUE(packed.has_value()) << packed.error();
  View v(std::move(*packed));
  // Five files make three blocks: one for the three equal sheets, one for the page and one for the
  // empty file.
  EXPECT_EQ(v.blocks.size(), 3u);

  const auto* a = emb::find(v.table, "/assets/before-a.js");
  const auto* b = emb::find(v.table, "/assets/before-b.js");
  const auto* c = emb::find(v.table, "/assets/before-c.js");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->block, b->block);
  EXPECT_EQ(b->block, c->block);
  for (const auto* r : {a, b, c}) {
    auto got = emb::read(v.table, *r);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, bytes_of(sheet));
  }
  // An empty file still has a record, and reading it succeeds with no bytes instead of failing.
  auto empty = emb::read(v.table, *emb::find(v.table, "/empty.txt"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(EmbeddedTable, LookUpForms) {
  auto packed = emb::pack({{"/index.html", bytes_of("home")}, {"/rtl/a b.xhtml", bytes_of("x")}});
  ASSERT_TRUE(packed.has_value());
  View v(std::move(*packed));
  struct Case {
    const char* request;
    const char* found;  // nullptr: nothing
  };
  // A query or fragment is dropped, percent escapes are decoded and a missing leading slash is
  // accepted. Letter case must match, and only the root falls back to the index page, so "/rtl/"
  // finds nothing.
  for (const Case& c : std::vector<Case>{{"/", "/index.html"},
                                         {"", "/index.html"},
                                         {"/index.html?debug=1#x", "/index.html"},
                                         {"index.html", "/index.html"},
                                         {"/rtl/a%20b.xhtml", "/rtl/a b.xhtml"},
                                         {"/rtl/a b.xhtml", "/rtl/a b.xhtml"},
                                         {"/missing.js", nullptr},
                                         {"/INDEX.HTML", nullptr},
                                         {"/rtl/", nullptr}}) {
    const auto* r = emb::find(v.table, c.request);
    if (!c.found) {
      EXPECT_EQ(r, nullptr) << c.request;
    } else {
      ASSERT_NE(r, nullptr) << c.request;
      EXPECT_EQ(r->path, c.found) << c.request;
    }
  }
}

TEST(EmbeddedTable, DamagedOrMisrecordedStreamsFail) {
  auto packed = emb::pack({{"/a.txt", bytes_of(std::string(5000, 'q'))}});
  ASSERT_TRUE(packed.has_value());
  View v(std::move(*packed));
  // The recorded size must match exactly: 4999 and 5001 both fail for a file of 5000 bytes.
  emb::Record shorter = v.records[0];
  shorter.size -= 1;
  EXPECT_FALSE(emb::read(v.table, shorter).has_value());
  emb::Record longer = v.records[0];
  longer.size += 1;
  EXPECT_FALSE(emb::read(v.table, longer).has_value());
  emb::Block cut{v.blocks[0].data, v.blocks[0].length - 1};
  emb::Table cut_table{v.records, std::span<const emb::Block>(&cut, 1)};
  EXPECT_FALSE(emb::read(cut_table, v.records[0]).has_value());
  // One file gives one block, so index 7 lies outside the table and must give an error.
  emb::Record no_block = v.records[0];
  no_block.block = 7;
  EXPECT_FALSE(emb::read(v.table, no_block).has_value());
}

TEST(EmbeddedTable, PackRefusesBadPaths) {
  EXPECT_FALSE(emb::pack({{"index.html", bytes_of("x")}}).has_value());
  // A repeated path is refused even though the contents differ.
  EXPECT_FALSE(emb::pack({{"/a", bytes_of("x")}, {"/a", bytes_of("y")}}).has_value());
}

TEST(EmbeddedTable, MediaTypes) {
  EXPECT_EQ(emb::media_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(emb::media_type("/assets/pdf.worker.min-Dswkl-cV.mjs"), "text/javascript; charset=utf-8");
  // The extension is matched without regard to case, unlike the path in a look-up.
  EXPECT_EQ(emb::media_type("/assets/x.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(emb::media_type("/rtl/chapter1.xhtml"), "application/xhtml+xml");
  EXPECT_EQ(emb::media_type("/pdfbook/book.pdf"), "application/pdf");
  EXPECT_EQ(emb::media_type("/rtl/manifest.json"), "application/json");
  EXPECT_EQ(emb::media_type("/README.TXT"), "text/plain; charset=utf-8");
  EXPECT_EQ(emb::media_type("/a.ncx"), "application/octet-stream");  // a row only books have
  EXPECT_EQ(emb::media_type("/noext"), "application/octet-stream");
  // A dot in a folder name does not start an extension.
  EXPECT_EQ(emb::media_type("/dir.v2/noext"), "application/octet-stream");
}

}  // namespace
