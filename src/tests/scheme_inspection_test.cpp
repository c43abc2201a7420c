// What the scheme looks at before it answers: markup loses the internal subset of its document
// type declaration on every road (whole, ranged, streamed), pictures declaring more pixels than
// the budget are refused whatever their name.
#include <fmt/format.h>
#include <gtest/gtest.h>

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

// The result points into headers, so it is valid only while they live; null means the name is
// absent. Names are compared exactly, case included.
const std::string* header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

// Low byte first, as GIF and WebP store numbers: 60000 is 0xEA60 and becomes 60 EA. Bits above the
// sixteenth are lost.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string jpeg_header(unsigned width, unsigned height) {
  // Both lengths count their own two bytes: 16 is 2 plus 14 JFIF bytes, and 17 is 2 plus
  // precision, height, width and 10 filler bytes. Height comes before width. The explicit string
  // sizes keep the NUL bytes, at which a plain literal would be cut.
  return std::string("\xFF\xD8\xFF\xE0", 4) + be16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14) +
         std::string("\xFF\xC0", 2) + be16(17) + "\x08" + be16(height) + be16(width) + std::string(10, '\1');
}
std::string gif_header(unsigned width, unsigned height) {
  // The large size is that of the logical screen; the image descriptor after 0x2C declares just 1
  // by 1 pixel, so a check of the frame alone would let the picture pass.
  return "GIF89a" + le16(width) + le16(height) + std::string("\0\0\0", 3) + "\x2C" + le16(0) + le16(0) + le16(1) +
         le16(1) + std::string("\0\2\0\x3B", 4);
}
std::string webp_header(unsigned width, unsigned height) {
  // VP8X stores width and height minus one in three bytes each, low byte first: 16000 is written
  // as 15999, which is 7F 3E 00.
  auto le24 = [](unsigned v) { return le16(v & 0xFFFF) + static_cast<char>((v >> 16) & 0xFF); };
  return "RIFF" + std::string("\x16\0\0\0", 4) + "WEBPVP8X" + std::string("\x0A\0\0\0", 4) + std::string(4, '\0') +
         le24(width - 1) + le24(height - 1);
}

// Entity b is ten references to a, which is ten letters, so the one reference in the body grows to
// 100 characters if the declarations survive.
constexpr const char* kLaughs =
    "<!DOCTYPE html [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>";
const std::string kBody = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>책 &b;</p></body></html>";
// Only the bracketed subset goes: the space before it stays, and the reference in the body is left
// as written.
const std::string kServed = "<?xml version=\"1.0\"?>\n<!DOCTYPE html >" + kBody;
const std::string kRefusedPicture = "그림이 너무 커서 보여 주지 않습니다";

class SchemeInspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using testzip::Method;
    const std::string laughs = "<?xml version=\"1.0\"?>\n" + std::string(kLaughs) + kBody;
    const std::string path = (dir_ / "book.epub").string();
    testzip::ZipWriter()
        .add("deflated.xhtml", laughs)
        .add("stored.xhtml", laughs, Method::Stored)
        .add("art.svg", laughs, Method::Stored)
        .add("named.png", laughs, Method::Stored)
        .add("open.xhtml", "<!DOCTYPE a [<!ENTITY x \"y\">", Method::Stored)
        .add("huge.png", testsupport::png_header(23000, 23000), Method::Stored)
        .add("huge.bin", testsupport::png_header(23000, 23000), Method::Stored)
        .add("huge.jpg", jpeg_header(23000, 23000), Method::Stored)
        .add("huge.gif", gif_header(60000, 60000))
        .add("huge.webp", webp_header(16000, 16000))
        .add("fine.png", testsupport::png_header(4096, 4096), Method::Stored)
        .add("fine.jpg", jpeg_header(6000, 6000), Method::Stored)
        .add("plain.txt", "<!DOCTYPE a [<!ENTITY x \"y\">]><a/>", Method::Stored)
        .write(path);
    // The book is put in directly, under the mutex that guards it, with an empty manifest, so the
    // answers come from the archive entries written above.
    std::lock_guard lock(state_.current_book.mutex);
    state_.current_book.book = pubcore::epub::Book{pubcore::epub::Source::Zip(path), json::object(), {}, {}, {}, {}};
  }
  SchemeRequest request(const std::string& path, std::optional<std::string> range = std::nullopt) {
    SchemeRequest r{path, {}};
    if (range) r.headers.emplace_back("Range", *range);
    return r;
  }
  // The streamed road's status, headers and whole body.
  SchemeResponse streamed(const SchemeRequest& r) {
    SchemeStream stream = epub_scheme_stream(state_, platform_, r);
    SchemeResponse out{stream.status, stream.headers, {}};
    for (;;) {
      // Taking five bytes at a time splits the declaration over many pieces. An empty piece is the
      // end; an error also ends the loop and then shows as a body that is too short.
      auto piece = stream.body->next(5);
      if (!piece || piece->empty()) break;
      out.body.insert(out.body.end(), piece->begin(), piece->end());
    }
    return out;
  }

  TempDir dir_;
  FakePlatform platform_{dir_.path()};
  AppState state_;
};

TEST_F(SchemeInspectionTest, MarkupLosesItsInternalSubsetOnEveryRoad) {
  for (const std::string path : {"/deflated.xhtml", "/stored.xhtml", "/art.svg", "/named.png", "/plain.txt"}) {
    // The text of plain.txt shrinks to 17 bytes, so "bytes=10-" yields the 7 bytes from 10 to 16
    // and a Content-Range of "bytes 10-16/17".
    const std::string expected = path == "/plain.txt" ? "<!DOCTYPE a ><a/>" : kServed;
    for (const SchemeResponse& r : {epub_scheme_handler(state_, platform_, request(path)), streamed(request(path))}) {
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_EQ(text_of(r.body), expected) << path;
      EXPECT_EQ(*header(r.headers, "Content-Length"), std::to_string(expected.size())) << path;
    }
    // A range is cut from the document as served, and its whole length is the served one.
    for (const SchemeResponse& r :
         {epub_scheme_handler(state_, platform_, request(path, "bytes=10-")), streamed(request(path, "bytes=10-"))}) {
      EXPECT_EQ(r.status, 206) << path;
      EXPECT_EQ(text_of(r.body), expected.substr(10)) << path;
      EXPECT_EQ(*header(r.headers, "Content-Range"),
                fmt::format("bytes 10-{0}/{1}", expected.size() - 1, expected.size()))
          << path;
    }
  }
  // The subset in open.xhtml is not closed, so there is no end to cut at, and the document is
  // refused instead of being served as stored.
  const SchemeResponse refused = epub_scheme_handler(state_, platform_, request("/open.xhtml"));
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(text_of(refused.body), "문서 앞부분(DTD)을 끝까지 읽을 수 없어 보여 주지 않습니다");
}

TEST_F(SchemeInspectionTest, PicturesPastThePixelBudgetAreRefusedWhateverTheirName) {
  struct Case {
    std::string path;
    bool served;
  };
  // The declared pixels decide: 16000 by 16000 is 256,000,000 and refused, 6000 by 6000 is
  // 36,000,000 and served. The entry huge.bin holds a PNG header under a name that is not a
  // picture's.
  const Case cases[] = {
      {"/huge.png", false},  {"/huge.bin", false}, {"/huge.jpg", false}, {"/huge.gif", false},
      {"/huge.webp", false}, {"/fine.png", true},  {"/fine.jpg", true},
  };
  for (const auto& c : cases) {
    // Asking for four bytes must be refused as well, although those four bytes do not reach the
    // declared size.
    for (const std::optional<std::string>& range :
         {std::optional<std::string>(), std::optional<std::string>("bytes=0-3")}) {
      SCOPED_TRACE(c.path + " " + range.value_or("whole"));
      for (const SchemeResponse& r :
           {epub_scheme_handler(state_, platform_, request(c.path, range)), streamed(request(c.path, range))}) {
        if (c.served) {
          EXPECT_EQ(r.status, range ? 206 : 200);
        } else {
          EXPECT_EQ(r.status, 404);
          EXPECT_TRUE(text_of(r.body).starts_with(kRefusedPicture)) << text_of(r.body);
        }
      }
    }
  }
}

}  // namespace
}  // namespace app_lib
