// The epub scheme: path handling, covers, manifest and position list, resources with every
// Range form, and the direct range reads that must answer exactly what a whole read answers.
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "app/book_commands.hpp"
#include "app/ranged_read.hpp"
#include "app/scheme.hpp"
#include "testsupport/book_fixture.hpp"
#include "testsupport/fake_platform.hpp"
#include "testsupport/png_fixture.hpp"

namespace app_lib {
namespace {

using testing::FakePlatform;
using testing::TempDir;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The view carries the length, so data with NUL bytes is written whole when a std::string is
// passed. The temporary stream closes at the end of the statement, so a set_mtime that follows is
// not undone by a late flush.
void write_file(const std::filesystem::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Returns the first match, compared with case, or null. The pointer leads into r and must not
// outlive it.
const std::string* header(const SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return &v;
  return nullptr;
}

// Keeps the order of the response, so comparing the result checks at once which headers are there,
// how often and in what order.
std::vector<std::string> header_names(const SchemeResponse& r) {
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.first);
  return names;
}

// The whole header list, in order, of answers without length or range support: covers, positions,
// and the 400 and 404 texts.
const std::vector<std::string> kSimpleHeaders = {"Access-Control-Allow-Origin", "Access-Control-Expose-Headers",
                                                 "Content-Type"};

// Collects warnings written while a test runs.
class LogCapture {
 public:
  // The ring keeps the last 64 messages, so a test that logs more loses the oldest. The default
  // logger's sink list is changed in place without a lock, so no other thread should be logging at
  // this point.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~LogCapture() {
    // Removes exactly the sink added by the constructor and leaves the others. Without this the
    // sinks of earlier tests would stay attached to the global logger.
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  // Looks for the text inside each formatted line, because the logger puts its own prefix in front
  // of the message.
  bool contains(std::string_view text) const {
    for (const auto& line : sink_->last_formatted())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  // Shared with the logger, which holds its own pointer while the capture lives.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// --- the byte-range rule ---

struct RangeCase {
  std::string header;
  std::uint64_t length;
  // Both ends are inclusive. Nothing means that no range applies, which the scheme answers with
  // the whole resource and status 200.
  std::optional<ByteRange> expected;
};

TEST(ParseRange, EveryFormOfTheHeader) {
  // A number that cannot be read falls back instead of failing: "abc-10" starts at 0, and in
  // "0-1,5-9" the end "1,5-9" is unreadable, so the range runs to 999. An end past the last byte
  // is cut to it. 18446744073709551616 is 2^64, overflows and counts as unreadable, while one less
  // is a valid start past the end and gives nothing. A length of 0 has no range.
  const std::vector<RangeCase> cases = {
      {"bytes=0-99", 1000, ByteRange{0, 99}},
      {"bytes=900-", 1000, ByteRange{900, 999}},
      {"bytes=0-", 1000, ByteRange{0, 999}},
      {"bytes=-100", 1000, ByteRange{900, 999}},
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {"bytes=0-5000", 1000, ByteRange{0, 999}},
      {"bytes=999-999", 1000, ByteRange{999, 999}},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5000-6000", 1000, std::nullopt},
      {"bytes=500-100", 1000, std::nullopt},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=abc-10", 1000, ByteRange{0, 10}},
      {"bytes=0-1,5-9", 1000, ByteRange{0, 999}},
      {"bytes=+5-+9", 1000, ByteRange{5, 9}},
      {"bytes=+-9", 1000, ByteRange{0, 9}},
      {"bytes= 5-9", 1000, ByteRange{0, 9}},
      {"bytes=5", 1000, ByteRange{5, 999}},
      {"bytes=18446744073709551616-", 1000, ByteRange{0, 999}},
      {"bytes=18446744073709551615-", 1000, std::nullopt},
      {"bytes=--5", 1000, std::nullopt},
      {"bytes=5--5", 1000, ByteRange{5, 999}},
      {"Bytes=0-9", 1000, std::nullopt},
      {"items=0-9", 1000, std::nullopt},
      {"", 1000, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-10", 0, std::nullopt},
      {"bytes=0-0", 1, ByteRange{0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_range(c.header, c.length), c.expected) << c.header << " / " << c.length;
}

// Space and tab pass; other control characters, 0x7f and bytes from 0x80 up do not. A Range value
// that fails this check is treated as absent, as the "bytes=0-9\x01" entry of kServeCases shows.
TEST(ParseRange, OnlyVisibleAsciiAndTabAreRead) {
  EXPECT_TRUE(is_visible_header_value("bytes=0-9"));
  EXPECT_TRUE(is_visible_header_value("bytes=\t0 -9"));
  EXPECT_FALSE(is_visible_header_value("bytes=0-9\x01"));
  EXPECT_FALSE(is_visible_header_value("bytes=0-9\x7f"));
  EXPECT_FALSE(is_visible_header_value("bytes=0-\xC3\xA9"));
}

// --- small pieces ---

TEST(ImageMime, FirstBytesDecide) {
  // A signature must be complete: three bytes for JPEG, four for PNG. WebP also needs a byte after
  // its 12 byte signature. A single "<" is enough for SVG, optionally after a UTF-8 byte order
  // mark, but a leading space is not skipped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "application/octet-stream"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", "application/octet-stream"},
      {"\x89PNG\r\n", "image/png"},
      {"\x89PN", "application/octet-stream"},
      {"GIF89a", "image/gif"},
      {"RIFF\x01\x02\x03\x04WEBP", "application/octet-stream"},  // 12 bytes
      {"RIFF\x01\x02\x03\x04WEBPV", "image/webp"},               // 13 bytes
      {"RIFF\x01\x02\x03\x04WAVEfmt ", "application/octet-stream"},
      {"<", "image/svg+xml"},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"\xEF\xBB\xBF<svg/>", "image/svg+xml"},
      {"\xEF\xBB\xBF", "application/octet-stream"},
      {" <svg/>", "application/octet-stream"},
  };
  for (const auto& [bytes, mime] : cases)
    EXPECT_EQ(image_mime(bytes_of(bytes)), mime) << ::testing::PrintToString(bytes);
}

TEST(SchemePath, LeadingSlashesAndQuery) {
  // Leading slashes are all dropped and the text from "?" on is cut. Inner double slashes and
  // percent escapes stay, so decoding is left to a later step.
  EXPECT_EQ(scheme_path("///manifest.json"), "manifest.json");
  EXPECT_EQ(scheme_path("/manifest.json?v=2"), "manifest.json");
  EXPECT_EQ(scheme_path("/OEBPS//a%20b.xhtml"), "OEBPS//a%20b.xhtml");
  EXPECT_EQ(scheme_path(""), "");
  EXPECT_EQ(scheme_path("/"), "");
}

// Runs each test inside a fresh folder so that files can be named by relative paths. The book key
// hashes the path as given, so the fixed values expected below hold only for names such as
// "book.epub", not for a temporary folder's changing name.
class InTempCwd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working directory belongs to the whole process, so the old one is saved before the
    // change and must be put back for the tests that follow.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process is no longer inside the folder when it goes.
  void TearDown() override { std::filesystem::current_path(old_); }
  TempDir dir_;
  std::filesystem::path old_;
};

// Sets access and modification time to whole seconds. A failing assertion here leaves only this
// helper: the test is marked failed but its caller goes on.
void set_mtime(const std::filesystem::path& p, time_t seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

TEST_F(InTempCwd, BookFingerprintFollowsTheContentNotThePathOrTime) {
  // A file larger than both edges together, and a small one read whole.
  std::string big(300 * 1024, 'a');
  // The letters run from a to w with a period of 23, so '#' does not occur and writing it at any
  // position is a real change.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  write_file("one.epub", big);
  write_file("two.epub", big);
  set_mtime("two.epub", 1700000000);
  const std::string print = book_fingerprint("one.epub");
  ASSERT_EQ(print.size(), 16u);
  EXPECT_EQ(book_fingerprint("two.epub"), print) << "same bytes elsewhere, another time";
  struct Case {
    const char* what;
    std::size_t at;
  };
  // These are the edges of the two 64 KiB windows in the 307200 byte file: offsets 0 and 65535 for
  // the head, 241664 and 307199 for the tail. An off-by-one in either window would leave one of
  // them out of the fingerprint. No case changes a byte between the windows.
  for (const Case& c : {Case{"first byte", 0}, Case{"last byte of the head", 64 * 1024 - 1},
                        Case{"first byte of the tail", big.size() - 64 * 1024}, Case{"last byte", big.size() - 1}}) {
    std::string changed = big;
    changed[c.at] = '#';
    write_file("changed.epub", changed);
    EXPECT_NE(book_fingerprint("changed.epub"), print) << c.what;
  }
  // Adding one byte changes the size and also shifts the tail window by one.
  write_file("longer.epub", big + "z");
  EXPECT_NE(book_fingerprint("longer.epub"), print);
  write_file("small.epub", "0123456789");
  write_file("small2.epub", "0123456780");
  EXPECT_NE(book_fingerprint("small.epub"), book_fingerprint("small2.epub"));
  // A file that cannot be read has no fingerprint, and the result is empty rather than a hash of
  // nothing.
  EXPECT_EQ(book_fingerprint("nofile.epub"), "");
}

TEST_F(InTempCwd, BookKeyIsPathSizeAndTimeHashed) {
  write_file("book.epub", "0123456789");
  // Must come after write_file, since writing sets the time anew. The literals pin the way the key
  // is built: a change to the order or form of the hashed parts gives other keys for the same
  // books.
  set_mtime("book.epub", 1700000000);
  EXPECT_EQ(book_key("book.epub"), "ab742f00d17fa5b3");
  // Same path and same 10 bytes, one minute later: the time alone changes the key, unlike the
  // fingerprint.
  set_mtime("book.epub", 1700000060);
  EXPECT_EQ(book_key("book.epub"), "d500bd1771d28124");
  // Unreadable metadata: size and time 0.
  EXPECT_EQ(book_key("nofile.epub"), "4ac674cb3d601013");
  // A time before 1970 counts as 0.
  set_mtime("book.epub", -5);
  EXPECT_EQ(book_key("book.epub"), "4e37ad5fde1e4fc5");
}

// --- covers: answered from the library folder, with or without an open book ---

class CoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scheme finds its folder through platform_, so this path has to match the local data
    // folder that platform_ reports.
    books_ = dir_ / "local" / "books";
    std::filesystem::create_directories(books_);
  }
  SchemeResponse get(const std::string& path) { return epub_scheme_handler(state_, platform_, {path, {}}); }

  TempDir dir_;
  FakePlatform platform_{dir_.path()};
  AppState state_;
  std::filesystem::path books_;
};

TEST_F(CoverTest, NamesThatAreNotPlainLibraryNamesAreRefused) {
  // A file that a name cut short at a NUL would reach.
  write_file(books_ / "a", "\x89PNG");
  write_file(books_ / "a.cover", "\x89PNG");
  // Names are decoded before they are judged: %2F becomes a slash, %5C a backslash and %00 a NUL.
  // "a%00b.epub" ends in .epub but would reach the file "a" if cut at the NUL. The last path has a
  // matching "a.cover" on disk, so a 400 there shows that the name is refused, not that the cover
  // is missing.
  for (const std::string path :
       {"/~cover/", "/~cover/a%2Fb.epub", "/~cover/..%2Fx.epub", "/~cover/a%5Cb.epub", "/~cover/a%00b.epub",
        "/~cover/a%00", "/~cover/x.EPUB", "/~cover/x.epub.cover", "/~cover/x.epub.meta.json", "/~cover/a"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(text_of(r.body), "bad name") << path;
    EXPECT_EQ(header_names(r), kSimpleHeaders) << path;
    EXPECT_EQ(*header(r, "Content-Type"), "text/plain");
  }
}

TEST_F(CoverTest, CoversAreReadDecodedAndTypedByTheirBytes) {
  // The sidecar's own name says nothing about the picture type, so the Content-Type expected below
  // follows from these bytes alone.
  write_file(books_ / "a b.epub.cover", "\x89PNG\r\n\x1a\n");
  write_file(books_ / "책 1.epub.cover", "\xFF\xD8\xFF\xE0");
  write_file(books_ / "w12.epub.cover", std::string("RIFF\x01\x02\x03\x04WEBP", 12));
  write_file(books_ / "w13.epub.cover", std::string("RIFF\x01\x02\x03\x04WEBPV", 13));
  write_file(books_ / "s.epub.cover", "\xEF\xBB\xBF<svg/>");
  // The escapes %EC%B1%85 are the UTF-8 bytes of 책, so that path reaches "책 1.epub.cover". The
  // files w12 and w13 differ by one byte, which decides between a plain byte stream and
  // image/webp.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/~cover/a%20b.epub", "image/png", "\x89PNG\r\n\x1a\n"},
      {"///~cover/a%20b.epub", "image/png", "\x89PNG\r\n\x1a\n"},
      {"/~cover/%EC%B1%85%201%2Eepub", "image/jpeg", "\xFF\xD8\xFF\xE0"},
      {"/~cover/w12.epub", "application/octet-stream", std::string("RIFF\x01\x02\x03\x04WEBP", 12)},
      {"/~cover/w13.epub", "image/webp", std::string("RIFF\x01\x02\x03\x04WEBPV", 13)},
      {"/~cover/s.epub", "image/svg+xml", "\xEF\xBB\xBF<svg/>"},
  };
  for (const auto& [path, mime, body] : cases) {
    auto r = get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(header_names(r), kSimpleHeaders) << path;
    EXPECT_EQ(*header(r, "Content-Type"), mime) << path;
    EXPECT_EQ(*header(r, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(*header(r, "Access-Control-Expose-Headers"), "*");
    EXPECT_EQ(text_of(r.body), body) << path;
  }
}

// A sidecar kept from before covers were made small is not handed out past the budget.
TEST_F(CoverTest, OldSidecarPastThePixelBudgetIsNoCover) {
  // 20000 by 20000 declares 400,000,000 pixels and is refused; 1600 by 2400 is 3,840,000 and
  // served. The refusal looks the same as a missing cover, so the page needs no separate case.
  write_file(books_ / "huge.epub.cover", testsupport::png_header(20000, 20000));
  write_file(books_ / "fine.epub.cover", testsupport::png_header(1600, 2400));
  auto r = get("/~cover/huge.epub");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(text_of(r.body), "no cover");
  EXPECT_EQ(get("/~cover/fine.epub").status, 200);
}

TEST_F(CoverTest, MissingCoverOrFolderIsNoCover) {
  auto r = get("/~cover/none.epub");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(text_of(r.body), "no cover");
  // No local data folder at all.
  platform_.folders.erase(Folder::LocalData);
  // A missing data folder is reported like a missing cover, not as a server error.
  r = get("/~cover/x.epub");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(text_of(r.body), "no cover");
}

TEST_F(CoverTest, CoversNeedNoBookAndTakeNoLock) {
  write_file(books_ / "x.epub.cover", "GIF89a");
  std::lock_guard held(state_.current_book.mutex);  // a request for the book would wait here
  auto r = get("/~cover/x.epub");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(*header(r, "Content-Type"), "image/gif");
}

TEST(SchemeNoBook, EveryBookPathAnswersNoBookOpen) {
  TempDir dir;
  AppState state;
  FakePlatform platform(dir.path());
  // "/~cover" without the closing slash is not a cover path, so it needs a book like the rest. The
  // Range header changes nothing when there is nothing to read.
  for (const std::string path : {"/manifest.json", "/positions.json", "/OEBPS/ch1.xhtml", "", "/~cover"}) {
    auto r = epub_scheme_handler(state, platform, {path, {{"Range", "bytes=0-1"}}});
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(text_of(r.body), "no book open") << path;
    EXPECT_EQ(header_names(r), kSimpleHeaders);
    EXPECT_EQ(*header(r, "Content-Type"), "text/plain");
  }
}

// --- the open book ---

std::string thousand_bytes() {
  std::string s;
  // 7 and 26 share no factor, so the letters go A, H, O, V, C and repeat only after 26 bytes.
  // Neighbouring bytes differ, so a slice that is off by one does not compare equal.
  for (int i = 0; i < 1000; ++i) s += static_cast<char>('A' + (i * 7) % 26);
  return s;
}

// Serves one small book from an archive or from a single file. Both hold the same thousand bytes,
// so the same expectations can be applied to each way of reading; open puts a book into the shared
// state and get asks the scheme for it.
class SchemeBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zip_path_ = (dir_ / "book.epub").string();
    {
      using testzip::Method;
      testzip::ZipWriter()
          .add("OEBPS/stored.bin", data_, Method::Stored)
          .add("OEBPS/deflated.bin", data_)
          .add("OEBPS/chapter 1.xhtml", "<html/>")
          .add("OEBPS/empty.txt", "", Method::Stored)
          .add("OEBPS/audio.mp3", data_, Method::Stored)
          .add("OEBPS/gen.xhtml", "stored bytes", Method::Stored)
          .add("OEBPS/page.html", "<p>page</p>")
          .add("OEBPS/art.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>")
          .add("OEBPS/data.xml", "<x/>")
          .add("OEBPS/style.css", "p{}")
          .add("OEBPS/pic.png", "\x89PNG\r\n\x1a\n")
          .add("OEBPS/font.woff2", "wOF2")
          .write(zip_path_);
    }
    // Not a real PDF, just the thousand bytes: the content type is expected from the requested
    // path, and the bytes are not parsed.
    pdf_path_ = (dir_ / "doc.pdf").string();
    write_file(pdf_path_, data_);
  }

  // Builds a new book at each call, so a test can open one and use another for the expected
  // manifest.
  pubcore::epub::Book zip_book() {
    pubcore::epub::Book book{pubcore::epub::Source::Zip(zip_path_), {}, {}, {}, {}, {}};
    book.manifest = {{"metadata", {{"title", "Tëst"}}},
                     {"readingOrder", json::array({{{"href", "OEBPS/chapter%201.xhtml"}}})}};
    // The archive entry of this name holds "stored bytes" instead, so the body shows which of the
    // two was served.
    book.generated["OEBPS/gen.xhtml"] = bytes_of(data_);
    return book;
  }
  pubcore::epub::Book pdf_book() {
    pubcore::epub::Book book{pubcore::epub::Source::File(pdf_path_), {}, {}, {}, {}, {}};
    book.manifest = json::object();
    return book;
  }
  // Replaces the book under the same mutex that a request for the book takes.
  void open(pubcore::epub::Book book) {
    std::lock_guard lock(state_.current_book.mutex);
    state_.current_book.book = std::move(book);
  }
  SchemeResponse get(const std::string& path, std::optional<std::string> range = std::nullopt) {
    // An Origin is sent with each request, yet the allowed origin in the answers is expected to
    // stay "*".
    SchemeRequest request{path, {{"Origin", "app://localhost"}}};
    if (range) request.headers.emplace_back("Range", *range);
    return epub_scheme_handler(state_, platform_, request);
  }

  // Comes first because platform_ is built from its path. It is also destroyed last of these
  // members.
  TempDir dir_;
  FakePlatform platform_{dir_.path()};
  AppState state_;
  std::string data_ = thousand_bytes();
  std::string zip_path_, pdf_path_;
};

TEST_F(SchemeBookTest, ManifestAndPositionsAnswerWithTheirHeaders) {
  open(zip_book());
  // The leading slashes and the query are dropped before the name is compared, so all four forms
  // reach the manifest.
  for (const std::string path : {"/manifest.json", "///manifest.json", "/manifest.json?x=1", "manifest.json"}) {
    auto r = get(path);
    ASSERT_EQ(r.status, 200) << path;
    std::vector<std::string> names = kSimpleHeaders;
    // The two book headers come after the simple ones, in this order, because header_names
    // compares position too.
    names.push_back("x-book-key");
    names.push_back("x-book-fingerprint");
    EXPECT_EQ(header_names(r), names);
    EXPECT_EQ(*header(r, "x-book-fingerprint"), book_fingerprint(zip_path_));
    EXPECT_EQ(*header(r, "Content-Type"), "application/webpub+json");
    EXPECT_EQ(*header(r, "x-book-key"), book_key(zip_path_));
    EXPECT_EQ(header(r, "x-book-key")->size(), 16u);
    EXPECT_EQ(text_of(r.body), zip_book().manifest.dump());
  }
  auto r = get("/positions.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(header_names(r), kSimpleHeaders);
  EXPECT_EQ(*header(r, "Content-Type"), "application/vnd.readium.position-list+json");
  // zip_book has no positions, and the answer is still a complete object with an empty list and a
  // total of 0.
  EXPECT_EQ(text_of(r.body), R"({"positions":[],"total":0})");

  // The book file gone: the manifest is still served, keyed with size 0 and time 0.
  std::filesystem::remove(zip_path_);
  // The manifest comes from the opened book in memory. The key is worked out at request time, so
  // it now equals book_key of a path that no longer exists.
  r = get("/manifest.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(*header(r, "x-book-key"), book_key(zip_path_));
  EXPECT_EQ(text_of(r.body), zip_book().manifest.dump());
}

TEST_F(SchemeBookTest, FailingReadIs404WithTheReadTextAndAWarning) {
  open(zip_book());
  LogCapture log;
  // Names are case-sensitive: "/Manifest.json" is not the manifest but an ordinary resource that
  // the archive does not hold.
  for (const std::string path : {"/Manifest.json", "/OEBPS/missing.xhtml"}) {
    auto r = get(path, "bytes=0-10");
    const std::string p = scheme_path(path);
    // Repeats the read directly to get its error text, so the test does not fix the wording. The
    // request has already returned, so nothing else uses the book here.
    auto expected = pubcore::epub::read_resource(*state_.current_book.book, p);
    ASSERT_FALSE(expected.has_value());
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(header_names(r), kSimpleHeaders);
    EXPECT_EQ(*header(r, "Content-Type"), "text/plain");
    EXPECT_EQ(text_of(r.body), expected.error());
    EXPECT_TRUE(log.contains("[epub protocol] " + p + " 실패: " + expected.error())) << path;
  }
  // A book file gone since opening: the read's text, not a crash.
  std::filesystem::remove(zip_path_);
  auto r = get("/OEBPS/stored.bin", "bytes=0-10");
  // A stored entry is read by range from the file itself, so this failure comes from another road
  // than the missing names above. Only a non-empty text is required.
  EXPECT_EQ(r.status, 404);
  EXPECT_FALSE(r.body.empty());
}

TEST_F(SchemeBookTest, ResourcesAreTypedByTheirDecodedPath) {
  open(zip_book());
  // "%20" is decoded to reach the entry "chapter 1.xhtml", and the type follows from the decoded
  // name.
  auto r = get("/OEBPS/chapter%201.xhtml");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(*header(r, "Content-Type"), "application/xhtml+xml");
  EXPECT_EQ(text_of(r.body), "<html/>");
  r = get("/OEBPS/audio.mp3?t=1");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(*header(r, "Content-Type"), "audio/mpeg");
  // A generated document wins over the archive entry of the same name.
  r = get("/OEBPS/gen.xhtml");
  EXPECT_EQ(text_of(r.body), data_);
}

// The directives of a policy by name, each with its source list as written.
std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  // The comparison includes the end so that a last part without ";" is read: end then becomes the
  // size, at moves past it and the loop stops. For "a b; c" the result is a with "b" and c with an
  // empty value.
  while (at <= policy.size()) {
    std::size_t end = policy.find(';', at);
    if (end == std::string::npos) end = policy.size();
    std::string part = policy.substr(at, end - at);
    part.erase(0, part.find_first_not_of(' '));
    const std::size_t space = part.find(' ');
    // Empty parts, as after a closing ";", are skipped. A directive given twice keeps its last
    // value.
    if (!part.empty()) out[part.substr(0, space)] = space == std::string::npos ? "" : part.substr(space + 1);
    at = end + 1;
  }
  return out;
}

// However a book's document is reached (the scheme, a range of it, the media server), it comes
// sealed: nothing runs, nothing is submitted or navigated, nothing loads from outside the book.
// Style sheets, pictures and fonts are not documents and carry no policy.
TEST_F(SchemeBookTest, BookDocumentsAreSealedOnEveryRoad) {
  open(zip_book());
  // A made-up root of the kind the media server uses. It only has to appear unchanged in the
  // policy, since nothing connects to it.
  const std::string media_root = "http://127.0.0.1:4711/0123abcd/";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/OEBPS/chapter%201.xhtml", true}, {"/OEBPS/page.html", true},  {"/OEBPS/art.svg", true},
      {"/OEBPS/data.xml", true},          {"/OEBPS/style.css", false}, {"/OEBPS/pic.png", false},
      {"/OEBPS/font.woff2", false},       {"/OEBPS/audio.mp3", false}, {"/OEBPS/stored.bin", false},
  };
  for (const auto& [path, sealed] : cases) {
    for (const std::optional<std::string>& range :
         {std::optional<std::string>(), std::optional<std::string>("bytes=1-2")}) {
      SCOPED_TRACE(path + " " + range.value_or("whole"));
      SchemeRequest request{path, {}};
      if (range) request.headers.emplace_back("Range", *range);
      const SchemeResponse scheme = epub_scheme_handler(state_, platform_, request);
      // Accepts 200 and 206 but stops on an error answer, whose plain text would carry no policy
      // for another reason.
      ASSERT_LT(scheme.status, 300);
      request.book_root = media_root;
      const SchemeStream media = epub_scheme_stream(state_, platform_, request);
      const std::string* on_scheme = header(scheme, "Content-Security-Policy");
      // Gives the stream's headers the type that header() takes. It needs a name because on_media
      // points into it.
      const SchemeResponse media_head{media.status, media.headers, {}};
      const std::string* on_media = header(media_head, "Content-Security-Policy");
      ASSERT_EQ(on_scheme != nullptr, sealed);
      ASSERT_EQ(on_media != nullptr, sealed);
      if (!sealed) continue;
      const std::vector<std::pair<std::string, std::string>> roads = {{*on_scheme, "epub://localhost/"},
                                                                      {*on_media, media_root}};
      for (const auto& [policy, root] : roads) {
        // A fresh map for each policy, since looking up a missing directive with [] adds an empty
        // entry.
        auto d = directives(policy);
        EXPECT_EQ(d["default-src"], root + " data: blob:");
        EXPECT_EQ(d["script-src"], "'none'");
        EXPECT_EQ(d["object-src"], "'none'");
        EXPECT_EQ(d["worker-src"], "'none'");
        EXPECT_EQ(d["base-uri"], "'none'");
        EXPECT_EQ(d["form-action"], "'none'");
        EXPECT_EQ(d["frame-ancestors"], "app://localhost");
        // No flags: scripts, forms, pop-ups, downloads and top-level navigation all stay off.
        ASSERT_TRUE(d.count("sandbox"));
        // The count has to be checked before this line: [] would create a missing sandbox entry
        // with the very empty value expected here. The size of 8 then rules out further
        // directives.
        EXPECT_EQ(d["sandbox"], "");
        EXPECT_EQ(d.size(), 8u) << policy;
      }
    }
  }
}

TEST(DocumentType, DocumentsAreTheTypesAFrameCouldShowAndRun) {
  // Case and parameters after ";" do not matter, and a "+xml" ending is enough, so formats without
  // a name of their own in the check are covered too.
  for (const char* type : {"text/html", "text/html; charset=utf-8", "application/xhtml+xml", "image/svg+xml",
                           "application/xml", "text/xml", "application/xslt+xml", "text/xsl", "TEXT/HTML",
                           "application/x-dtbncx+xml", "application/smil+xml"})
    EXPECT_TRUE(is_document_type(type)) << type;
  // "application/xmlx" guards against matching by prefix alone. An empty type is not a document.
  for (const char* type : {"text/css", "image/png", "text/javascript", "application/json", "audio/mpeg", "font/woff2",
                           "application/pdf", "application/octet-stream", "text/plain", "application/xmlx", ""})
    EXPECT_FALSE(is_document_type(type)) << type;
}

struct ServeCase {
  std::optional<std::string> range;
  std::optional<ByteRange> expected;  // nothing: 200 with every byte
};

// Written for a resource of 1000 bytes. A range that cannot be met, such as "bytes=1000-", gets
// the whole resource with 200, not a 416 answer.
const std::vector<ServeCase> kServeCases = {
    {std::nullopt, std::nullopt},
    {"bytes=0-", ByteRange{0, 999}},
    {"bytes=0-99", ByteRange{0, 99}},
    {"bytes=900-", ByteRange{900, 999}},
    {"bytes=-100", ByteRange{900, 999}},
    {"bytes=-5000", ByteRange{0, 999}},
    {"bytes=0-5000", ByteRange{0, 999}},
    {"bytes=1000-", std::nullopt},
    {"bytes=500-100", std::nullopt},
    {"bytes=-0", std::nullopt},
    {"bytes=-", std::nullopt},
    {"bytes=abc-10", ByteRange{0, 10}},
    {"bytes=0-1,5-9", ByteRange{0, 999}},
    {"Bytes=0-9", std::nullopt},
    {"items=0-9", std::nullopt},
    {"bytes=0-9\x01", std::nullopt},
    {"bytes=123-456", ByteRange{123, 456}},
};

// Checks one answer against a case, with the label naming resource and range in failures. The
// ASSERT lines end only this helper, so the caller goes on with its next case.
void expect_served(const SchemeResponse& r, const ServeCase& c, const std::string& data, const std::string& mime,
                   const std::string& what) {
  const std::string label = what + " " + c.range.value_or("(none)");
  EXPECT_EQ(*header(r, "Access-Control-Allow-Origin"), "*") << label;
  EXPECT_EQ(*header(r, "Content-Type"), mime) << label;
  EXPECT_EQ(*header(r, "Accept-Ranges"), "bytes") << label;
  std::vector<std::string> head = {"Access-Control-Allow-Origin", "Content-Type", "Accept-Ranges"};
  // The policy stands between Accept-Ranges and the length headers, and is expected for document
  // types only; here that is the generated xhtml.
  if (is_document_type(mime)) head.push_back("Content-Security-Policy");
  auto names = [&](std::vector<std::string> tail) {
    tail.insert(tail.begin(), head.begin(), head.end());
    return tail;
  };
  if (c.expected) {
    ASSERT_EQ(r.status, 206) << label;
    EXPECT_EQ(header_names(r), names({"Content-Range", "Content-Length"}));
    // The total after the slash is the size of the whole resource: "bytes=900-" gives "bytes
    // 900-999/1000" and a Content-Length of 100.
    EXPECT_EQ(*header(r, "Content-Range"), "bytes " + std::to_string(c.expected->start) + "-" +
                                               std::to_string(c.expected->end) + "/" + std::to_string(data.size()))
        << label;
    EXPECT_EQ(*header(r, "Content-Length"), std::to_string(c.expected->size())) << label;
    EXPECT_EQ(text_of(r.body), data.substr(c.expected->start, c.expected->size())) << label;
  } else {
    ASSERT_EQ(r.status, 200) << label;
    EXPECT_EQ(header_names(r), names({"Content-Length"}));
    EXPECT_EQ(*header(r, "Content-Length"), std::to_string(data.size())) << label;
    EXPECT_EQ(text_of(r.body), data) << label;
  }
}

// Stored entries and PDF files are read by range directly, deflated and generated entries
// whole; every road must answer the same status, headers and bytes.
TEST_F(SchemeBookTest, EveryRangeFormOnEveryKindOfResource) {
  open(zip_book());
  for (const auto& c : kServeCases) {
    expect_served(get("/OEBPS/stored.bin", c.range), c, data_, "application/octet-stream", "stored");
    expect_served(get("/OEBPS/deflated.bin", c.range), c, data_, "application/octet-stream", "deflated");
    expect_served(get("/OEBPS/gen.xhtml", c.range), c, data_, "application/xhtml+xml", "generated");
  }
  open(pdf_book());
  for (const auto& c : kServeCases) {
    expect_served(get("/publication.pdf", c.range), c, data_, "application/pdf", "pdf");
    // The root path has no file name to take a type from, so the same bytes come as a plain byte
    // stream.
    expect_served(get("/", c.range), c, data_, "application/octet-stream", "pdf root");
  }
}

TEST_F(SchemeBookTest, EmptyResourceIsWholeWhateverTheRange) {
  open(zip_book());
  // Without a first byte even "bytes=0-0" has nothing to select, so no range applies and the
  // answer is 200 with length 0.
  for (const std::string range : {"bytes=0-", "bytes=-10", "bytes=0-0"}) {
    auto r = get("/OEBPS/empty.txt", range);
    EXPECT_EQ(r.status, 200) << range;
    EXPECT_EQ(*header(r, "Content-Length"), "0");
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(SchemeBookTest, RangeHeaderNameIsCaseInsensitive) {
  open(zip_book());
  // Only the header's name may vary in case; the unit in its value may not, as "Bytes=0-9" in
  // kServeCases shows.
  SchemeRequest request{"/OEBPS/stored.bin", {{"range", "bytes=1-2"}}};
  auto r = epub_scheme_handler(state_, platform_, request);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(text_of(r.body), data_.substr(1, 2));
}

TEST_F(SchemeBookTest, DirectRangeReadMatchesTheWholeRead) {
  // Called on the book directly, without the scheme, so the names have no leading slash and no
  // lock is taken.
  auto book = zip_book();
  for (const std::string href : {"OEBPS/stored.bin", "OEBPS/deflated.bin", "OEBPS/audio.mp3"}) {
    for (const std::string range : {"bytes=0-0", "bytes=10-19", "bytes=-1", "bytes=999-"}) {
      auto direct = read_resource_for_request(book, href, range);
      ASSERT_TRUE(direct.has_value()) << direct.error();
      auto whole = pubcore::epub::read_resource(book, href);
      ASSERT_TRUE(whole.has_value());
      ASSERT_TRUE(direct->range.has_value());
      // The length is that of the whole resource even when only a part was read, because
      // Content-Range needs it.
      EXPECT_EQ(direct->length, whole->size());
      // The end is inclusive, hence the + 1: "bytes=10-19" compares the ten bytes from 10 up to,
      // but not including, 20.
      EXPECT_EQ(direct->bytes, Bytes(whole->begin() + static_cast<std::ptrdiff_t>(direct->range->start),
                                     whole->begin() + static_cast<std::ptrdiff_t>(direct->range->end + 1)));
    }
  }
}

// The media server's road: the same status, headers and bytes as the scheme for every kind of
// resource and every range, the body taken in small pieces; a stored entry or a file is read only
// as the pieces are taken, from its own handle, so the open book may change in between.
TEST_F(SchemeBookTest, StreamedAnswerMatchesTheSchemeAnswer) {
  const std::optional<std::string> ranges[] = {std::nullopt, "bytes=0-0", "bytes=10-519", "bytes=-1",
                                               "bytes=998-", "bytes=0-",  "bytes=5000-",  "items=1-2"};
  // Asks both roads the same question and compares everything. The list includes a missing entry
  // and the manifest, so error answers and answers from memory must also come through the stream
  // unchanged.
  auto check = [&](const std::string& path, const char* label) {
    for (const auto& range : ranges) {
      SCOPED_TRACE(std::string(label) + " " + range.value_or("(none)"));
      SchemeRequest request{path, {}};
      if (range) request.headers.emplace_back("Range", *range);
      const SchemeResponse whole = epub_scheme_handler(state_, platform_, request);
      SchemeStream stream = epub_scheme_stream(state_, platform_, request);
      EXPECT_EQ(stream.status, whole.status);
      EXPECT_EQ(stream.headers, whole.headers);
      // The size is known before any piece is taken, so it can be announced ahead of the body.
      EXPECT_EQ(stream.size, whole.body.size());
      ASSERT_TRUE(stream.body);
      Bytes got;
      for (;;) {
        // Seven does not divide most of the lengths: the 510 bytes of "bytes=10-519" come as 72
        // full pieces and one of 6. An empty piece marks the end, so an empty resource gives it at
        // once.
        auto piece = stream.body->next(7);
        ASSERT_TRUE(piece) << piece.error();
        if (piece->empty()) break;
        EXPECT_LE(piece->size(), 7u);
        got.insert(got.end(), piece->begin(), piece->end());
      }
      EXPECT_EQ(got, whole.body);
    }
  };
  open(zip_book());
  for (const char* path : {"/OEBPS/stored.bin", "/OEBPS/deflated.bin", "/OEBPS/gen.xhtml", "/OEBPS/empty.txt",
                           "/OEBPS/missing.bin", "/manifest.json"})
    check(path, path);
  open(pdf_book());
  check("/publication.pdf", "pdf");

  // A piece read after the book was replaced still comes from the book it was asked of.
  open(zip_book());
  // The stream is made while the archive is open but no piece is taken until the book has been
  // replaced, which is what a long download sees when the reader opens another book.
  SchemeStream stream = epub_scheme_stream(state_, platform_, {"/OEBPS/audio.mp3", {{"Range", "bytes=100-"}}});
  open(pdf_book());
  auto first = stream.body->next(10);
  ASSERT_TRUE(first);
  EXPECT_EQ(text_of(*first), data_.substr(100, 10));
  {
    // Closes the book under its lock. A new request then finds no book and gets 404.
    std::lock_guard lock(state_.current_book.mutex);
    state_.current_book.book.reset();
  }
  EXPECT_EQ(epub_scheme_stream(state_, platform_, {"/OEBPS/audio.mp3", {}}).status, 404);
}

TEST(SchemeOpenedBook, EveryLinkOfTheServedManifestIsServed) {
  TempDir dir;
  AppState state;
  FakePlatform platform(dir.path());
  const auto path = dir / "book.epub";
  testing::write_epub(path, 4, {{"OEBPS/images/c.png", "\x89PNG\r\n\x1a\nrest", "image/png", false}});
  // Opens the file the regular way instead of placing a book in the state, so the manifest under
  // test is the one the program builds.
  ASSERT_TRUE(open_epub(state, path.string()).has_value());

  auto r = epub_scheme_handler(state, platform, {"/manifest.json", {}});
  ASSERT_EQ(r.status, 200);
  const json manifest = json::parse(text_of(r.body));
  std::size_t served = 0;
  for (const char* list : {"readingOrder", "resources"}) {
    // at() throws when a list or a member is missing, which fails the test instead of passing over
    // an absent list.
    for (const auto& link : manifest.at(list)) {
      const std::string href = link.at("href").get<std::string>();
      // The href goes into the path just as the manifest gives it, so its escapes must be ones the
      // scheme can decode. Four bytes are asked for, so each resource must hold at least four.
      auto res = epub_scheme_handler(state, platform, {"/" + href, {{"Range", "bytes=0-3"}}});
      EXPECT_EQ(res.status, 206) << href;
      // The type stated in the manifest and the type worked out for the answer must agree for each
      // link.
      EXPECT_EQ(*header(res, "Content-Type"), link.at("type").get<std::string>()) << href;
      EXPECT_EQ(res.body.size(), 4u) << href;
      ++served;
    }
  }
  EXPECT_EQ(served, 6u);  // four chapters, the navigation document and the image
  EXPECT_EQ(*header(r, "x-book-key"), book_key(path.string()));
}

}  // namespace
}  // namespace app_lib
