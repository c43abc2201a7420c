/*
 * Checks the Zip reader against archives built in memory by ZipWriter and against prebuilt fixture
 * files. Most tests follow one path: make data, build the archive bytes, write them to a TempFile,
 * open that path as an Archive, then compare what a read returns with the source data or with the
 * expected error text. Damage is done either through Item fields that override what the writer
 * would record, or by patching header bytes after the build. One test skips the archive and drives
 * the internal inflater directly through a Sink. The random input comes from fixed seeds, so a
 * failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "pubcore/zip.hpp"
#include "testsupport/zip_writer.hpp"
#include "zip_internal.hpp"

using namespace testzip;  // the zip writer and its helpers
using pubcore::zip::Archive;

namespace {

// Mixed text that compresses but is not trivial, with repeats far apart.
Bytes sample(std::size_t n, unsigned seed = 7) {
  // The sequence of mt19937 is fixed by the standard and is reduced with % rather than a library
  // distribution, so a given n and seed yield the same bytes on every platform.
  std::mt19937 rng(seed);
  static const char* words[] = {"the ", "reader ", "opens ", "a ", "book ", "chapter ", "\n", "<p>", "</p>", "zip "};
  Bytes out;
  while (out.size() < n) {
    std::string w = words[rng() % 10];
    // About one word in seven becomes a decimal number, which breaks up the repeats. The word is
    // drawn first even when it is then replaced, so reordering the draws changes all later output.
    if (rng() % 7 == 0) w = std::to_string(rng());
    out.insert(out.end(), w.begin(), w.end());
  }
  // The last word usually runs past n and is cut here. With n of 0 the loop never runs and the
  // result is empty.
  out.resize(n);
  return out;
}

// The text behind the committed Deflate64 and PPMd fixtures (see data/make_fixtures.sh).
std::string fixture_text() {
  // The constants, the order of the draws and the counts below must stay as they are: the fixtures
  // were compressed from exactly this text, and one extra call to next() would change everything
  // after it.
  std::uint32_t x = 12345;
  auto next = [&] {
    // The product is taken in 64 bits because it overflows 32. From 12345 the first step gives
    // 1406932606, and the shift returns 21468; the first word then has 2 + 21468 % 7 = 8 letters.
    x = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * 1103515245u + 12345u) % (1u << 31));
    return x >> 16;
  };
  std::vector<std::string> words;
  for (int i = 0; i < 64; ++i) {
    unsigned n = 2 + next() % 7;
    std::string w;
    for (unsigned k = 0; k < n; ++k) w += static_cast<char>('a' + next() % 26);
    words.push_back(w);
  }
  std::string t;
  for (int i = 0; i < 6000; ++i) {
    if (i) t += ' ';
    t += words[next() % 64];
  }
  // Every word has 2 to 8 letters, so one copy of the text is 17999 to 53999 bytes long. The
  // second copy therefore repeats bytes lying at least 18000 positions back.
  return t + "\n" + t;
}

// Opens and reads in one step. A failed open is marked with "open: ", so a test that compares the
// whole error text also proves that the archive opened and the read itself failed. The file is
// declared before the archive and so outlives it.
pubcore::Result<Bytes> read_one(const Bytes& zip, std::string_view name) {
  TempFile f(zip);
  auto a = Archive::open(f.path());
  if (!a) return pubcore::fail("open: " + a.error());
  return a->read(name);
}

}  // namespace

TEST(ZipReader, ReadsEveryMethodOurWriterProduces) {
  struct Case {
    std::uint16_t method;
    Bytes data;
  };
  // Methods are the Zip format's numbers: 0 stored, 8 deflate, 12 bzip2, 14 LZMA, 93 zstd, 95 xz.
  // Each also appears with empty data, where the read must succeed with zero bytes rather than
  // report a missing entry or a short stream.
  const std::vector<Case> cases = {
      {0, sample(5000)},
      {8, sample(100000)},
      {12, sample(100000)},
      {14, sample(100000)},
      {93, sample(100000)},
      {95, sample(100000)},
      {8, {}},
      {0, {}},
      {93, {}},
      {95, {}},
      {12, {}},
      {14, {}},
      // Larger than the steps in which output is handed to the decoders and checksummed.
      {0, sample(3000000)},
      {8, sample(3000000)},
      {93, sample(3000000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + " size " + std::to_string(c.data.size()));
    auto zip = ZipWriter().add(Item{.name = "f.bin", .data = c.data, .method = c.method}).build();
    auto r = read_one(zip, "f.bin");
    // ASSERT leaves the whole test at the first failure, so the result is never dereferenced when
    // it holds an error; the trace above names the case.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.data);
  }
}

TEST(ZipReader, LzmaWithoutEndMarkerEndsAtDeclaredSize) {
  Bytes data = sample(70000);
  auto ok =
      read_one(ZipWriter().add(Item{.name = "x", .data = data, .method = 14, .lzma_end_marker = false}).build(), "x");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, data);
  // One byte to either side of the true 70000. Without an end marker the stream does not say where
  // it stops, so the declared size has to decide, and a wrong one must fail instead of returning
  // cut or short data.
  for (std::uint64_t declared : {std::uint64_t{69999}, std::uint64_t{70001}}) {
    auto r =
        read_one(ZipWriter()
                     .add(Item{.name = "x", .data = data, .method = 14, .declared = declared, .lzma_end_marker = false})
                     .build(),
                 "x");
    ASSERT_FALSE(r) << declared;
  }
}

TEST(ZipReader, ReadsFixturesMadeBy7Zip) {
  const std::string expected = fixture_text();
  for (auto [name, method] : {std::pair{"method-Deflate64.zip", 9}, {"method-PPMd.zip", 98}, {"method-LZMA.zip", 14}}) {
    SCOPED_TRACE(name);
    auto a = Archive::open(std::string(PUBCORE_TEST_DATA) + "/" + name);
    ASSERT_TRUE(a) << a.error();
    const auto* e = a->find("long.txt");
    ASSERT_NE(e, nullptr);
    // Guards the fixture itself: if it were made again with another method, the contents could
    // still match while the intended decoder went untested.
    EXPECT_EQ(e->method, method);
    auto r = a->read(*e);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(text_of(*r), expected);
    auto s = a->read("short.txt");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(text_of(*s), "short entry\n");
  }
}

TEST(ZipReader, FixturesWithForgedSizesFail) {
  // The fixtures' entries, but with a declared size one too small, one too large, or zero.
  for (const char* name : {"method-Deflate64.zip", "method-PPMd.zip", "method-LZMA.zip"}) {
    SCOPED_TRACE(name);
    auto a = Archive::open(std::string(PUBCORE_TEST_DATA) + "/" + name);
    ASSERT_TRUE(a);
    // A copy, so that only the declared size differs from the real entry. The archive on disk is
    // untouched, and the read has to work from the Entry it is handed.
    pubcore::zip::Entry e = *a->find("long.txt");
    for (std::uint64_t size : {e.uncompressed_size - 1, e.uncompressed_size + 1, std::uint64_t{0}}) {
      pubcore::zip::Entry forged = e;
      forged.uncompressed_size = size;
      auto r = a->read(forged);
      ASSERT_FALSE(r) << size;
      EXPECT_NE(r.error().find("invalid Zip archive"), std::string::npos) << r.error();
    }
  }
}

TEST(ZipReader, OwnInflaterMatchesZlibOnVariedInput) {
  // The Deflate64 decoder shares its code with plain deflate; zlib's output exercises stored,
  // fixed and dynamic blocks and every length/distance code.
  std::mt19937 rng(3);
  for (int round = 0; round < 12; ++round) {
    // Sizes run from 1 to 300000, never zero, and the round number seeds the text so that each
    // round differs.
    Bytes data = sample(1 + rng() % 300000, round);
    if (round % 3 == 0)
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());  // incompressible: stored blocks
    Bytes comp = testzip::compress(8, data);
    Bytes out;
    // The sink's limit is the exact original size, so a decoder that produces more has no room for
    // it.
    pubcore::zip::detail::Sink sink{out, data.size()};
    auto r = pubcore::zip::detail::inflate_plain(comp.data(), comp.size(), sink);
    ASSERT_TRUE(r) << r.error();
    // The output is set to the count the sink reports before comparing, so a stream decoded short
    // shows up as a size mismatch.
    out.resize(sink.used);
    EXPECT_EQ(out, data);
  }
}

TEST(ZipReader, Zip64AndDataDescriptorForms) {
  // Different seeds and lengths, so an entry read from the wrong offset cannot pass for another.
  Bytes a = sample(30000, 1), b = sample(20000, 2), c = sample(1000, 3);
  struct Case {
    const char* label;
    bool descriptor, zip64, zip64_end;
  };
  // Each form is tried alone and then all together, since the sizes and offsets are found in
  // different places for each.
  for (const Case& k : std::vector<Case>{{"descriptor", true, false, false},
                                         {"zip64 fields", false, true, false},
                                         {"zip64 end records", false, false, true},
                                         {"zip64 everything", true, true, true}}) {
    SCOPED_TRACE(k.label);
    auto zip = ZipWriter()
                   .add(Item{.name = "a.txt", .data = a, .method = 8, .descriptor = k.descriptor, .zip64 = k.zip64})
                   .add(Item{.name = "b.txt", .data = b, .method = 0, .descriptor = k.descriptor, .zip64 = k.zip64})
                   .add(Item{.name = "c.txt", .data = c, .method = 93, .descriptor = k.descriptor, .zip64 = k.zip64})
                   .zip64_end(k.zip64_end)
                   .comment("trailing comment")
                   .build();
    TempFile f(zip);
    auto ar = Archive::open(f.path());
    ASSERT_TRUE(ar) << ar.error();
    ASSERT_EQ(ar->entries().size(), 3u);
    EXPECT_EQ(ar->find("b.txt")->uncompressed_size, 20000u);
    for (auto [name, want] : {std::pair{"a.txt", &a}, {"b.txt", &b}, {"c.txt", &c}}) {
      auto r = ar->read(name);
      ASSERT_TRUE(r) << name << ": " << r.error();
      EXPECT_EQ(*r, *want) << name;
    }
    // b.txt is the stored entry here. The offset counts from the start of the entry's data, not of
    // the file, so 100 and 50 give bytes 100 to 149.
    auto range = ar->read_stored_range(*ar->find("b.txt"), 100, 50);
    ASSERT_TRUE(range) << range.error();
    EXPECT_EQ(*range, Bytes(b.begin() + 100, b.begin() + 150));
  }
}

TEST(ZipReader, StoredRanges) {
  Bytes data = sample(1000);
  auto zip = ZipWriter().add(Item{.name = "s", .data = data}).add(Item{.name = "d", .data = data, .method = 8}).build();
  TempFile f(zip);
  auto a = Archive::open(f.path());
  ASSERT_TRUE(a);
  const auto& s = *a->find("s");
  EXPECT_EQ(*a->read_stored_range(s, 0, 10), Bytes(data.begin(), data.begin() + 10));
  EXPECT_EQ(*a->read_stored_range(s, 990, 100), Bytes(data.begin() + 990, data.end()));  // clipped at the end
  // An offset equal to the entry's size is valid and gives an empty range; one past it, 1001 of
  // 1000, is an error.
  EXPECT_EQ(a->read_stored_range(s, 1000, 5)->size(), 0u);
  EXPECT_FALSE(a->read_stored_range(s, 1001, 1));
  EXPECT_FALSE(a->read_stored_range(*a->find("d"), 0, 1));  // compressed
}

TEST(ZipReader, CorruptEntriesAreErrorTexts) {
  Bytes data = sample(50000);
  Bytes big = sample(3000000, 11);
  Bytes deflated = testzip::compress(8, data);
  // Half of a valid stream: decoding starts well and then runs out of input.
  Bytes cut_stream(deflated.begin(), deflated.begin() + deflated.size() / 2);
  Bytes garbage(4000, 0xA5);
  struct Case {
    const char* label;
    Item item;
    // A fragment that the error must contain, not the whole text.
    const char* text;
  };
  // The crc, declared and payload fields replace what the writer would record. For 50000 real
  // bytes, a declared 1000 is exceeded during decoding, while a declared 60000 is left 10000
  // short. Designated fields must be written in the order Item declares them, or the table does
  // not compile.
  const std::vector<Case> cases = {
      {"bad CRC stored", Item{.name = "x", .data = data, .crc = 0x12345678u}, "invalid checksum"},
      {"bad CRC deflate", Item{.name = "x", .data = data, .method = 8, .crc = 0x12345678u}, "invalid checksum"},
      {"bad CRC with descriptor", Item{.name = "x", .data = data, .method = 93, .descriptor = true, .crc = 1u},
       "invalid checksum"},
      {"declared size too small", Item{.name = "x", .data = data, .method = 8, .declared = 1000},
       "larger than its declared size"},
      {"declared size zero", Item{.name = "x", .data = data, .method = 95, .declared = 0},
       "larger than its declared size"},
      {"declared size too large", Item{.name = "x", .data = data, .method = 8, .declared = 60000},
       "smaller than its declared size"},
      {"bad CRC, many output steps", Item{.name = "x", .data = big, .method = 8, .crc = 0x12345678u},
       "invalid checksum"},
      {"bad CRC stored, many steps", Item{.name = "x", .data = big, .crc = 0x12345678u}, "invalid checksum"},
      {"large entry, declared one short", Item{.name = "x", .data = big, .method = 8, .declared = big.size() - 1},
       "larger than its declared size"},
      {"large entry, declared one over", Item{.name = "x", .data = big, .method = 8, .declared = big.size() + 1},
       "smaller than its declared size"},
      {"size past what deflate can expand to", Item{.name = "x", .data = data, .method = 8, .declared = 3000000000u},
       "smaller than its declared size"},
      {"stored sizes differ", Item{.name = "x", .data = data, .declared = 10}, "stored entry sizes differ"},
      {"cut deflate stream", Item{.name = "x", .data = data, .method = 8, .payload = cut_stream}, "unexpected end"},
      {"garbage deflate", Item{.name = "x", .data = data, .method = 8, .payload = garbage}, "deflate"},
      {"garbage bzip2", Item{.name = "x", .data = data, .method = 12, .payload = garbage}, "bzip2"},
      {"garbage lzma", Item{.name = "x", .data = data, .method = 14, .payload = garbage}, "LZMA"},
      {"garbage zstd", Item{.name = "x", .data = data, .method = 93, .payload = garbage}, "zstd"},
      {"garbage xz", Item{.name = "x", .data = data, .method = 95, .payload = garbage}, "LZMA"},
      {"garbage deflate64", Item{.name = "x", .data = data, .method = 9, .payload = garbage}, "Deflate64"},
      {"garbage ppmd", Item{.name = "x", .data = data, .method = 98, .payload = garbage}, "PPMd"},
      {"encrypted", Item{.name = "x", .data = data, .flags = 0x0001}, "encrypted"},
      {"over the hard cap",
       Item{.name = "x", .data = data, .method = 8, .zip64 = true, .declared = pubcore::zip::kMaxEntrySize + 1},
       "4 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = read_one(ZipWriter().add(c.item).build(), "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.text), std::string::npos) << r.error();
  }
  // A method the reader does not know: the payload is stored bytes tagged with method 99.
  Bytes zip = ZipWriter().add(Item{.name = "x", .data = data}).build();
  // The only entry is written first, so its local header starts at offset 0 and the low byte of
  // the method is at 8.
  zip[8] = 99;  // local header method
  // Finds the directory header by its signature and patches the method there too, at offset 10, so
  // both headers agree. The sample text has no capital letters, so the entry's data cannot contain
  // the signature. The bound is written as i + 4 to avoid unsigned wraparound.
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i)
    if (zip[i] == 0x50 && zip[i + 1] == 0x4b && zip[i + 2] == 1 && zip[i + 3] == 2) zip[i + 10] = 99;
  auto r = read_one(zip, "x");
  ASSERT_FALSE(r);
  // The whole text is compared: the archive opens, and only the read refuses the entry, as
  // unsupported rather than invalid.
  EXPECT_EQ(r.error(), "unsupported Zip archive: compression method 99 not supported");
}

TEST(ZipReader, BrokenArchivesFailToOpen) {
  Bytes good = ZipWriter().add("a.txt", "hello", Method::Deflate).add("b.txt", "world", Method::Stored).build();
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"not a zip", bytes_of("%PDF-1.7\nthis is not a zip archive at all, only text\n")},
      {"end record only cut", Bytes(good.begin(), good.end() - 5)},
      {"half the file", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"head cut off", Bytes(good.begin() + 10, good.end())},
  };
  // Every prefix: none may crash, and none that lost its end record may open.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // The end record is the last thing in the file, so even a cut of one byte damages it. The full
    // length is left out of the loop because that archive is good.
    Bytes cut(good.begin(), good.begin() + n);
    TempFile f(cut);
    auto a = Archive::open(f.path());
    EXPECT_FALSE(a) << "prefix " << n;
  }
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    TempFile f(bytes);
    auto a = Archive::open(f.path());
    if (a) {
      // The head cut off leaves a directory pointing past its data: reads must fail cleanly.
      for (const auto& e : a->entries()) EXPECT_FALSE(a->read(e));
    } else {
      // rfind with position 0 tests only for a prefix.
      EXPECT_EQ(a.error().rfind("invalid Zip archive: ", 0), 0u) << a.error();
    }
  }
  // Failures of the file system keep the system's own message and do not get the "invalid Zip
  // archive" prefix.
  auto missing = Archive::open("/nonexistent/folder/book.epub");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = Archive::open(::testing::TempDir());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory");
}

TEST(ZipReader, TruncatedEntryDataIsAnError) {
  // The directory survives but an entry's data claims to run past the end of the file.
  Bytes data = sample(5000);
  Bytes zip = ZipWriter().add(Item{.name = "x", .data = data}).build();
  // Directory and end record are after the data; cut data by moving them is complex, so forge the
  // compressed size in the directory instead.
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i)
    if (zip[i] == 0x50 && zip[i + 1] == 0x4b && zip[i + 2] == 1 && zip[i + 3] == 2) {
      ZipWriter::put32(zip, 0);  // placeholder to keep types honest
      zip.resize(zip.size() - 4);
      // The compressed size sits at offset 20, low byte first, and becomes 0x7FFFFFFF, or
      // 2147483647, far past the end of the file. It stays below 0xFFFFFFFF, which would mean that
      // the size is in a zip64 field. The uncompressed size is still 5000, so the expected text
      // also requires the bounds error to win over the one for differing stored sizes.
      zip[i + 20] = 0xFF;
      zip[i + 21] = 0xFF;
      zip[i + 22] = 0xFF;
      zip[i + 23] = 0x7F;
    }
  auto r = read_one(zip, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid Zip archive: entry data out of bounds");
}

TEST(ZipReader, NamesAreMatchedByteForByte) {
  // Holds characters that URL handling would decode or cut at, names differing only in case, and a
  // name with a NUL inside. That last one needs its length of 8 given, or the string would end at
  // "nul".
  const std::vector<std::string> names = {
      "OEBPS/chapter 1.xhtml",     "OEBPS/chapter%201.xhtml", "a+b.xhtml", "c#d.xhtml", "e?f.xhtml",
      "한국어/장 1.xhtml",         "Ünïcödé/ß.css",           "dir/",      "A.txt",     "a.txt",
      std::string("nul\0tail", 8),
  };
  ZipWriter w;
  // The content repeats the name, so a lookup that lands on another entry is caught. Flag 0x0800
  // marks the name as UTF-8.
  for (const auto& n : names) w.add(Item{.name = n, .data = bytes_of("content of " + n), .flags = 0x0800});
  TempFile f(w.build());
  auto a = Archive::open(f.path());
  ASSERT_TRUE(a) << a.error();
  for (const auto& n : names) {
    auto r = a->read(n);
    ASSERT_TRUE(r) << n;
    EXPECT_EQ(text_of(*r), "content of " + n);
  }
  // The trailing slash makes it a directory, even though this entry has content.
  EXPECT_TRUE(a->find("dir/")->is_directory());
  // Neither a shorter name nor another spelling matches.
  for (std::string_view other : {"nul", "OEBPS/chapter", "a b.xhtml", "c", "e", "oebps/chapter 1.xhtml",
                                 "/OEBPS/chapter 1.xhtml", "dir", "A.TXT"}) {
    // "nul" would match if comparison stopped at the NUL, "a b.xhtml" if a plus were read as a
    // space, and "c" or "e" if names were cut at # or ?.
    auto r = a->read(other);
    ASSERT_FALSE(r) << other;
    EXPECT_EQ(r.error(), "specified file not found in archive");
  }
}

TEST(ZipReader, NamesWithoutUtf8FlagThatAreNotUtf8AreCodePage437) {
  // A hex escape in a literal swallows every hex digit after it, so the character following each
  // one here must not be 0-9 or a-f.
  ZipWriter w;
  w.add(Item{.name = "caf\x82.txt", .data = bytes_of("x")});        // CP437 0x82 is é
  w.add(Item{.name = "caf\xC3\xA9 2.txt", .data = bytes_of("y")});  // UTF-8 without the flag stays as written
  w.add(Item{.name = "raw\x82.txt", .data = bytes_of("z"), .flags = 0x0800});  // flagged: kept exactly
  TempFile f(w.build());
  // Looked up before and after the whole list is built: both paths translate the same way.
  auto fresh = Archive::open(f.path());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(text_of(*fresh->read("caf\xC3\xA9.txt")), "x");
  // Once translated, an entry is known only by its translated name; the raw bytes no longer find
  // it.
  EXPECT_EQ(fresh->find("caf\x82.txt"), nullptr);
  EXPECT_NE(fresh->find("raw\x82.txt"), nullptr);
  // Repeated lookups must return the same Entry object, not a new one each time.
  EXPECT_EQ(fresh->find("caf\xC3\xA9.txt"), fresh->find("caf\xC3\xA9.txt"));
  auto a = Archive::open(f.path());
  ASSERT_TRUE(a);
  // The list keeps the order in which the entries were added.
  EXPECT_EQ(a->entries()[0].name, "caf\xC3\xA9.txt");
  EXPECT_EQ(a->entries()[1].name, "caf\xC3\xA9 2.txt");
  EXPECT_EQ(a->entries()[2].name, "raw\x82.txt");
  EXPECT_TRUE(a->read("caf\xC3\xA9.txt"));
}

TEST(ZipReader, HugeEntryCountInEndRecordIsRejected) {
  Bytes zip = ZipWriter().add("a", "b", Method::Stored).build();
  // Without an archive comment the end record is exactly the last 22 bytes, and its total entry
  // count is the two bytes at offset 10. The forged count is 65535; at 46 bytes or more per
  // directory header that needs over 3 million bytes, while the directory holds one entry.
  std::size_t end = zip.size() - 22;
  zip[end + 10] = 0xFF;
  zip[end + 11] = 0xFF;
  TempFile f(zip);
  auto a = Archive::open(f.path());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "invalid Zip archive: entry count does not fit the central directory");
}
