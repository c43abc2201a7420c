/*
 * Builds small zip books on disk and checks which bytes, or which error text, each href in them
 * gives. The fixture's archive, its table of protected entries and its generated resources meet in
 * one Book, and read_resource has to choose between them. Later tests go a level down, to
 * read_entry and read_struct on an archive that is already open, and to the codec functions on
 * plain strings. Many expected error texts are exact, so rewording a message in the library breaks
 * them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "pubcore/codec.hpp"
#include "pubcore/epub.hpp"
#include "testsupport/zip_writer.hpp"

using namespace testzip;  // the zip writer and its helpers
using namespace pubcore::epub;
namespace codec = pubcore::codec;
using namespace std::string_literals;

namespace {

// The XML Encryption namespace. Elements outside it are ignored by the parser, so the tables below
// depend on this exact string.
const std::string kEnc = "http://www.w3.org/2001/04/xmlenc#";

// Items keep their order and duplicates are written out twice, which the twice.txt case needs.
// Values go in unescaped, so a URI or algorithm must not hold an apostrophe, "&" or "<".
std::string encryption_xml(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string s = "<encryption xmlns='urn:oasis:names:tc:opendocument:xmlns:container' xmlns:enc='" + kEnc + "'>";
  for (const auto& [uri, alg] : items)
    s += "<enc:EncryptedData><enc:EncryptionMethod Algorithm='" + alg +
         "'/><enc:CipherData><enc:CipherReference URI='" + uri + "'/></enc:CipherData></enc:EncryptedData>";
  return s + "</encryption>";
}

// Folds content and failure into one string so that a single table can expect either. An entry
// whose own text began with "ERROR: " could not be told from a failure.
std::string read_text(const Book& book, std::string_view href) {
  auto r = read_resource(book, href);
  return r ? text_of(*r) : "ERROR: " + r.error();
}

}  // namespace

class ReadResource : public ::testing::Test {
 protected:
  // Runs anew for each TEST_F, so a test may overwrite or delete the file without disturbing the
  // others.
  void SetUp() override {
    ZipWriter w;
    w.add("OEBPS/ch1.xhtml", "chapter one", Method::Deflate);
    w.add("OEBPS/chapter 1.xhtml", "with a space", Method::Stored);
    w.add("OEBPS/a+b.xhtml", "with a plus", Method::Deflate);
    w.add("OEBPS/b64.txt", "aGVsbG8=", Method::Stored);
    w.add("OEBPS/b64-lf.txt", "aGVsbG8=\n", Method::Stored);
    w.add("OEBPS/empty.txt", "", Method::Stored);
    w.add("OEBPS/aes.bin", "ciphertext", Method::Stored);
    w.add("OEBPS/font.otf", "obfuscated font bytes", Method::Deflate);
    w.add("OEBPS/twice.txt", "as stored", Method::Stored);
    w.add("OEBPS/gen.xhtml", "from the archive", Method::Stored);
    // The forced crc of 7 does not match the data. The archive still opens, and the mismatch shows
    // only when this entry is read.
    w.add(Item{.name = "OEBPS/bad.txt", .data = bytes_of("checksum mismatch"), .method = 8, .crc = 7});
    // Flag bit 0 marks a zip entry as encrypted. The reader refuses this entry alone; its
    // neighbours stay readable.
    w.add(Item{.name = "OEBPS/locked.txt", .data = bytes_of("x"), .flags = 0x0001});
    file_ = std::make_unique<TempFile>(w.build(), ".epub");
    book_.source = Source::Zip(file_->path());
    // For a repeated URI the later algorithm wins: twice.txt goes from base64 to "urn:unknown",
    // which protection_entries then drops, so the entry is read as stored. The font's algorithm is
    // dropped in the same way.
    auto table = codec::protection_entries(encryption_xml({
        {"OEBPS/b64.txt", std::string(codec::kBase64)},
        {"OEBPS/b64-lf.txt", std::string(codec::kBase64)},
        {"OEBPS/empty.txt", std::string(codec::kBase64)},
        {"OEBPS/aes.bin", std::string(codec::kAes256Cbc)},
        {"OEBPS/font.otf", "http://www.idpf.org/2008/embedding"},
        {"OEBPS/twice.txt", std::string(codec::kBase64)},
        {"OEBPS/twice.txt", "urn:unknown"},
        {"OEBPS/gen.xhtml", std::string(codec::kAes256Cbc)},
    }));
    book_.encrypted.insert(table.begin(), table.end());
    // This name now exists in the archive, in the table as AES and here, so a wrong precedence
    // would show as archive text or as an unsupported-protection error.
    book_.generated["OEBPS/gen.xhtml"] = bytes_of("generated");
  }
  // A member, not a local of SetUp, because reads open the path long after SetUp has returned.
  std::unique_ptr<TempFile> file_;
  Book book_;
};

// Fragment and query are cut and percent escapes decoded for the lookup, while "+" stays a plus. A
// leading slash is not stripped, so "/OEBPS/ch1.xhtml" finds nothing.
TEST_F(ReadResource, HrefsMapToEntries) {
  // Pairs of std::string, since the last row expects a NUL inside the message. Its "s" suffix
  // keeps the text after that NUL, which a plain literal would lose.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OEBPS/ch1.xhtml", "chapter one"},
      {"OEBPS/ch1.xhtml#sec2", "chapter one"},
      {"OEBPS/ch1.xhtml?v=3", "chapter one"},
      {"OEBPS/chapter%201.xhtml", "with a space"},
      {"OEBPS/chapter 1.xhtml", "with a space"},
      {"OEBPS/a+b.xhtml", "with a plus"},
      {"OEBPS/a%2Bb.xhtml", "with a plus"},
      {"OEBPS/gen.xhtml", "generated"},  // generated wins over the archive and over the table
      {"OEBPS/gen.xhtml#x", "generated"},
      {"OEBPS/b64.txt", "hello"},
      {"OEBPS/empty.txt", ""},
      {"OEBPS/font.otf", "obfuscated font bytes"},
      {"OEBPS/twice.txt", "as stored"},
      {"OEBPS/aes.bin", "ERROR: 지원하지 않는 보호 방식: http://www.w3.org/2001/04/xmlenc#aes256-cbc"},
      {"OEBPS/a b.xhtml", "ERROR: entry 'OEBPS/a b.xhtml' not found: specified file not found in archive"},
      {"/OEBPS/ch1.xhtml", "ERROR: entry '/OEBPS/ch1.xhtml' not found: specified file not found in archive"},
      {"OEBPS/bad.txt", "ERROR: invalid Zip archive: invalid checksum"},
      {"OEBPS/locked.txt",
       "ERROR: entry 'OEBPS/locked.txt' not found: unsupported Zip archive: encrypted entries are not supported"},
      // A decoded NUL never matches the shorter name.
      {"OEBPS/ch1.xhtml%00", "ERROR: entry 'OEBPS/ch1.xhtml\0' not found: specified file not found in archive"s},
  };
  for (const auto& [href, want] : cases) EXPECT_EQ(read_text(book_, href), want) << href;
  // The stored text is nine bytes, "aGVsbG8=" and a line feed, and the line feed is not trimmed
  // before decoding. Only the prefix is checked here; the exact reasons belong to the Base64 test
  // below.
  std::string lf = read_text(book_, "OEBPS/b64-lf.txt");
  EXPECT_EQ(lf.rfind("ERROR: base64 복호화 실패: ", 0), 0u) << lf;
}

// Guards against caching: the same Book must follow the file through replacement, corruption and
// removal.
TEST_F(ReadResource, TheFileIsReadAgainEveryTime) {
  EXPECT_EQ(read_text(book_, "OEBPS/ch1.xhtml"), "chapter one");
  file_->write(ZipWriter().add("OEBPS/ch1.xhtml", "new edition", Method::Stored).build());
  EXPECT_EQ(read_text(book_, "OEBPS/ch1.xhtml"), "new edition");
  file_->write(bytes_of("no longer a zip"));
  EXPECT_EQ(read_text(book_, "OEBPS/ch1.xhtml"), "ERROR: invalid Zip archive: could not find central directory end");
  std::filesystem::remove(file_->path());
  // The message is the system's own text and carries no path.
  EXPECT_EQ(read_text(book_, "OEBPS/ch1.xhtml"), "ERROR: No such file or directory");
  EXPECT_EQ(read_text(book_, "OEBPS/gen.xhtml"), "generated");  // never touches the file
}

// A Source::File book has no entries to look up, so the href plays no part, not even when empty.
TEST(ReadResourcePdf, EveryHrefIsTheWholeFile) {
  TempFile pdf(bytes_of("%PDF-1.7 whole file"), ".pdf");
  Book book;
  book.source = Source::File(pdf.path());
  for (const char* href : {"", "document.pdf", "x/y?z#w", "/"}) EXPECT_EQ(read_text(book, href), "%PDF-1.7 whole file");
  Book gone;
  // Naming a missing file is no error in itself; the failure comes with the read.
  gone.source = Source::File(pdf.path() + ".missing");
  EXPECT_EQ(read_text(gone, "x"), "ERROR: No such file or directory");
}

TEST(ReadEntry, ReadsWholeEntriesAndNamesFailures) {
  // 20u << 20 is 20,971,520 bytes.
  Bytes big(20u << 20);  // larger than the up-front reservation
  // i * 7 alone repeats every 256 bytes in its low byte, so a lost or doubled block could go
  // unseen. Adding i / 1000 shifts the pattern: byte 0 is 0, but byte 1024 is 7169 mod 256 = 1.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 1000);
  TempFile f(ZipWriter()
                 .add(Item{.name = "big.bin", .data = big, .method = 8})
                 .add("package.opf", "<package/>", Method::Stored)
                 .build());
  auto archive = pubcore::zip::Archive::open(f.path());
  ASSERT_TRUE(archive);
  auto r = read_entry(*archive, "big.bin");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, big);
  EXPECT_EQ(text_of(*read_struct(*archive, "package.opf")), "<package/>");
  // The error names the requested entry before the archive's reason, in the same form that
  // read_resource gives.
  auto missing = read_struct(*archive, "content.opf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "entry 'content.opf' not found: specified file not found in archive");
}

TEST(Codec, EncryptionTable) {
  // Namespaced elements only; malformed items skipped on their own; URIs in entry-path form.
  const std::string text =
      "<encryption xmlns='urn:oasis:names:tc:opendocument:xmlns:container'>"
      "<EncryptedData xmlns='" +
      kEnc +
      "'><EncryptionMethod Algorithm='A1'/>"
      "<CipherData><CipherReference URI='OEBPS/font%201.otf#x'/></CipherData></EncryptedData>"
      "<EncryptedData xmlns='urn:other'><EncryptionMethod Algorithm='A2'/>"
      "<CipherData><CipherReference URI='other.otf'/></CipherData></EncryptedData>"
      "<e:EncryptedData xmlns:e='" +
      kEnc +
      "'><e:CipherData><e:CipherReference URI='no-method.otf'/></e:CipherData></e:EncryptedData>"
      "<e:EncryptedData xmlns:e='" +
      kEnc +
      "'><e:EncryptionMethod/><e:CipherData><e:CipherReference URI='no-alg.otf'/></e:CipherData></e:EncryptedData>"
      "<e:EncryptedData xmlns:e='" +
      kEnc +
      "'><e:EncryptionMethod Algorithm='A3'/></e:EncryptedData>"
      "<e:EncryptedData xmlns:e='" +
      kEnc +
      "'><x:EncryptionMethod xmlns:x='urn:x' Algorithm='A4'/>"
      "<e:CipherData><e:CipherReference URI='wrong-ns-method.otf'/></e:CipherData></e:EncryptedData>"
      "<e:EncryptedData xmlns:e='" +
      kEnc +
      "'><e:EncryptionMethod Algorithm='A5'/>"
      "<e:CipherData><e:CipherReference URI='OEBPS/font 1.otf'/></e:CipherData></e:EncryptedData>"
      "</encryption>";
  auto table = codec::parse_encryption_xml(text);
  // The first item's "OEBPS/font%201.otf#x" loses its fragment and is decoded to "OEBPS/font
  // 1.otf", the same key as the last item's, so A5 replaces A1. The five items between them add
  // nothing.
  EXPECT_EQ(table, (std::map<std::string, std::string>{{"OEBPS/font 1.otf", "A5"}}));

  // A document that cannot be parsed gives an empty table, not an error, so a caller cannot tell
  // it from one that lists nothing. "&nbsp;" is enough for that, as XML does not predefine it.
  EXPECT_TRUE(codec::parse_encryption_xml("not xml").empty());
  EXPECT_TRUE(codec::parse_encryption_xml("").empty());
  EXPECT_TRUE(codec::parse_encryption_xml("<encryption>&nbsp;</encryption>").empty());

  // Only the AES and base64 algorithms are kept. Resources under the other three have no table
  // entry and would be read as stored.
  auto kept = codec::protection_entries(encryption_xml({{"a", std::string(codec::kAes256Cbc)},
                                                        {"b", std::string(codec::kBase64)},
                                                        {"c", "http://www.idpf.org/2008/embedding"},
                                                        {"d", "http://ns.adobe.com/pdf/enc#RC"},
                                                        {"e", "URN:X-TARVOVIEWER:BASE64"}}));
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"a", std::string(codec::kAes256Cbc)},
                                                      {"b", std::string(codec::kBase64)}}));
}

TEST(Codec, Base64IsStrictRfc4648) {
  // "+/+/" covers the two symbols that differ in the URL-safe alphabet: values 62, 63, 62, 63 pack
  // into FB FF BF.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const auto& [in, out] : good) {
    auto r = codec::Base64Codec().decrypt(bytes_of(in));
    ASSERT_TRUE(r) << in << ": " << r.error();
    EXPECT_EQ(text_of(*r), out);
  }
  // Length is judged first: "Zm9v\n" has five characters and fails on that, not on the line feed.
  // "Zm 9" has four, so its space is reported as symbol 32. In "Zh==" only 8 of 12 bits are used
  // and the 4 left over must be zero; "h" is 33, binary 100001, so it is refused where "g", 32,
  // passes. "Zm9=" fails alike on its last 2 bits.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"Zg", "Invalid input length"},
      {"Zm9v\n", "Invalid input length"},
      {"Zm9v\nZm9v", "Invalid input length"},
      {"Zm 9", "Invalid symbol 32, offset 2."},
      {"Zm9-", "Invalid symbol 45, offset 3."},
      {"Zg==Zg==", "Invalid padding"},
      {"Z===", "Invalid padding"},
      {"====", "Invalid padding"},
      {"Zg=a", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& [in, why] : bad) {
    auto r = codec::Base64Codec().decrypt(bytes_of(in));
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error(), "base64 복호화 실패: " + why) << in;
  }
}
