// Library covers: the size a picture declares is read from its header alone, a picture past the
// pixel budget is refused before any decoding, and what is kept is made to fit the library card.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cover_image.hpp"
#include "app/scheme.hpp"
#include "testsupport/png_fixture.hpp"

namespace app_lib {
namespace {

using testsupport::png_header;
using testsupport::png_image;

// High byte first, as JPEG stores its sizes: 300 becomes 01 2C. The le helpers write the low byte
// first, for GIF and WebP.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Holds values below 2^24, since the last cast keeps just one byte: 16383 becomes FF 3F 00.
std::string le24(unsigned v) { return le16(v & 0xFFFF) + static_cast<char>(v >> 16); }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// The length 20 is passed because the literal contains zero bytes and would otherwise end at the
// first one. It covers the two-byte start marker, the two-byte APP0 marker and a segment whose
// length field, 0x10, counts 16 bytes including itself. The cases below use substr(20) to strip
// exactly this prefix.
const std::string kJfif = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
// Height comes before width in a JPEG frame header. The segment length 0x11 is 17: two length
// bytes, one precision byte, four size bytes and the ten filler bytes, so changing the filler
// means changing the length too. `frame` picks the marker, C0 for baseline or C2 for progressive.
std::string jpeg_header(unsigned w, unsigned h, char frame = '\xC0') {
  return kJfif + "\xFF" + frame + std::string("\x00\x11\x08", 3) + be16(h) + be16(w) + std::string(10, '\x01');
}

std::string gif(unsigned screen_w, unsigned screen_h, const std::vector<std::pair<unsigned, unsigned>>& frames,
                bool trailer = true) {
  // The zero flags byte says there is no global colour table, so blocks begin right after these 13
  // bytes. The extension takes 8 more and each frame 15, of which the first 10 are its descriptor.
  // A cut at 13 + 8 + 12 therefore keeps the frame's size but loses its pixel data.
  std::string out = "GIF89a" + le16(screen_w) + le16(screen_h) + std::string("\x00\x00\x00", 3);
  out += std::string("\x21\xF9\x04\x00\x00\x00\x00\x00", 8);  // an extension before the frames
  for (auto [w, h] : frames)
    out += "\x2C" + le16(0) + le16(0) + le16(w) + le16(h) + std::string("\x00\x02\x02xx\x00", 6);
  if (trailer) out += "\x3B";
  return out;
}

// The RIFF size counts from "WEBP" to the end of the payload: a 10-byte payload gives 4 + 4 + 4 +
// 10 = 22. The eight zero bytes at the end lie outside it. An odd payload would need a padding
// byte, which is not added here; the payloads used are 10 or 14 bytes long.
std::string webp(const std::string& chunk, const std::string& payload) {
  std::string body = "WEBP" + chunk + le32(static_cast<unsigned>(payload.size())) + payload;
  return "RIFF" + le32(static_cast<unsigned>(body.size())) + body + std::string(8, '\0');
}
// The extended header stores each side less one in 24 bits, so 16384 is written as 16383 and a
// side of 0 cannot be expressed.
std::string webp_vp8x(unsigned w, unsigned h) { return webp("VP8X", std::string(4, '\0') + le24(w - 1) + le24(h - 1)); }
std::string webp_lossless(unsigned w, unsigned h) {
  // Both sides, less one, share one 32-bit word with 14 bits each: 300x450 is stored as 299 | (449
  // << 14). The largest side is therefore 16384.
  return webp("VP8L", "\x2F" + le32((w - 1) | ((h - 1) << 14)) + std::string(5, '\0'));
}
std::string webp_lossy(unsigned w, unsigned h) {
  // Three bytes of frame tag, then the start code 9D 01 2A, then the sizes as they are, without
  // the minus one of the other two kinds.
  return webp("VP8 ", std::string("\x00\x00\x00\x9D\x01\x2A", 6) + le16(w) + le16(h) + std::string(4, '\0'));
}

std::optional<ImageSize> size_of(const std::string& bytes) {
  return declared_size(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct HeaderCase {
  const char* what;
  std::string bytes;
  // Set all three or none: the loop looks only at `width` to decide whether a size is expected,
  // then dereferences the other two.
  std::optional<std::uint64_t> width, height, pixels;  // nothing: no size can be read
};

TEST(CoverHeader, SizeIsReadFromTheHeaderOfEveryKind) {
  // In a PNG the signature takes bytes 0 to 7, the chunk length 8 to 11, the chunk type 12 to 15,
  // and the width starts at 16. The cuts below rely on this: substr(0, 20) ends after the width,
  // and replacing bytes 12 to 15 changes just the type.
  const std::string png = png_header(300, 450);
  // For a GIF the sides are the larger of screen and frame, and the pixel count is that area times
  // the number of frames: three frames on a 2000x2000 screen give 12,000,000, even though two of
  // them are 10x10. The JPEG cut at 26 leaves one byte of the height. The `ull` factors keep
  // products such as 65535 * 65535 from overflowing int.
  const std::vector<HeaderCase> cases = {
      {"png", png, 300, 450, 135000},
      {"png, huge", png_header(20000, 20000), 20000, 20000, 400000000},
      {"png, cut inside IHDR", png.substr(0, 20), {}, {}, {}},
      {"png, signature only", png.substr(0, 8), {}, {}, {}},
      {"png, zero width", png_header(0, 10), {}, {}, {}},
      {"png, first chunk not IHDR", png.substr(0, 12) + "IDAT" + png.substr(16), {}, {}, {}},
      {"png, IHDR of another length", png.substr(0, 8) + std::string("\0\0\0\x0CIHDR", 8) + png.substr(16), {}, {}, {}},
      {"png, beyond 31 bits", png_header(0x80000000u, 1), {}, {}, {}},
      {"jpeg", jpeg_header(1600, 2400), 1600, 2400, 3840000},
      {"jpeg, progressive, huge", jpeg_header(65535, 65535, '\xC2'), 65535, 65535, 65535ull * 65535},
      {"jpeg, fill bytes before the frame", kJfif + "\xFF" + jpeg_header(8, 9).substr(20), 8, 9, 72},
      {"jpeg, cut inside the frame header", jpeg_header(1600, 2400).substr(0, 26), {}, {}, {}},
      {"jpeg, scan before any frame",
       kJfif + std::string("\xFF\xDA\x00\x02", 4) + jpeg_header(8, 8).substr(20),
       {},
       {},
       {}},
      {"jpeg, height left to later (zero)", jpeg_header(100, 0), {}, {}, {}},
      {"jpeg, segment of length 0", kJfif + std::string("\xFF\xE1\x00\x00", 4), {}, {}, {}},
      {"gif", gif(40, 60, {{40, 60}}), 40, 60, 2400},
      {"gif, frame larger than its screen", gif(10, 10, {{20000, 20000}}), 20000, 20000, 400000000},
      {"gif, every frame counts", gif(2000, 2000, {{2000, 2000}, {10, 10}, {10, 10}}), 2000, 2000, 12000000},
      {"gif, last frame cut", gif(40, 60, {{40, 60}}).substr(0, 13 + 8 + 12), 40, 60, 2400},
      {"gif, no frame", gif(40, 60, {}), {}, {}, {}},
      {"gif, screen only", gif(40, 60, {}).substr(0, 13), {}, {}, {}},
      {"webp, extended", webp_vp8x(16384, 16384), 16384, 16384, 16384ull * 16384},
      {"webp, lossless", webp_lossless(300, 450), 300, 450, 135000},
      {"webp, lossy", webp_lossy(300, 450), 300, 450, 135000},
      {"webp, lossy without its start code", webp("VP8 ", std::string(14, '\0')), {}, {}, {}},
      {"webp, unknown chunk", webp("VP9 ", std::string(14, '\0')), {}, {}, {}},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", {}, {}, {}},
      {"empty", "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto size = size_of(c.bytes);
    // An ASSERT, because the comparisons below dereference both optionals.
    ASSERT_EQ(size.has_value(), c.width.has_value()) << c.what;
    if (!size) continue;
    EXPECT_EQ(size->width, *c.width) << c.what;
    EXPECT_EQ(size->height, *c.height) << c.what;
    EXPECT_EQ(size->pixels, *c.pixels) << c.what;
  }
}

// A picture the test makes with the same decoder, in a format it names.
std::string encoded(int w, int h, const char* format, bool alpha = false) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  // A new pixbuf's memory is not initialised, so it is filled before saving. The colour is read as
  // RRGGBBAA, and its alpha of 80 matters only when the pixbuf has an alpha channel.
  gdk_pixbuf_fill(pixbuf, 0x3366AA80);
  gchar* buffer = nullptr;
  gsize length = 0;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns a string.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, format, nullptr, nullptr));
  std::string out(buffer, length);
  // The saved buffer belongs to the caller and is released with g_free, after its bytes were
  // copied into `out`.
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

struct SmallCase {
  const char* what;
  std::string bytes;
  unsigned width, height;  // of the small picture
  std::string_view mime;
};

TEST(SmallCover, FitsTheCardKeepsItsShapeAndNeverGrows) {
  // The card is 320x480 and the tighter side sets the scale: 2000x500 shrinks by 320 / 2000 to
  // 320x80. Opaque pictures come out as JPEG even from a PNG, while transparency keeps the result
  // a PNG.
  const std::vector<SmallCase> cases = {
      {"tall jpeg", encoded(1200, 1800, "jpeg"), 320, 480, "image/jpeg"},
      {"wide png", encoded(2000, 500, "png"), 320, 80, "image/jpeg"},
      {"transparent png", png_image(640, 960, true), 320, 480, "image/png"},
  };
  for (const auto& c : cases) {
    auto small = small_cover(bytes_of(c.bytes));
    ASSERT_TRUE(small) << c.what << ": " << small.error();
    EXPECT_EQ(image_mime(*small), c.mime) << c.what;
    auto size = declared_size(small->data(), small->size());
    ASSERT_TRUE(size) << c.what;
    EXPECT_EQ(size->width, c.width) << c.what;
    EXPECT_EQ(size->height, c.height) << c.what;
  }
}

TEST(SmallCover, APictureThatFitsIsKeptAsItIs) {
  // Includes 320x480 exactly, so the limit itself still counts as fitting. Comparing whole byte
  // strings shows that nothing was encoded again.
  for (const std::string& bytes : {png_image(4, 6), encoded(320, 480, "jpeg"), png_image(320, 10, true)}) {
    auto small = small_cover(bytes_of(bytes));
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(*small, bytes_of(bytes));
  }
}

TEST(SmallCover, RefusesBeforeDecodingWhatItCannotBound) {
  struct Refused {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // 6000x4001 is 24,006,000 pixels, already past the budget. The GIF is judged by its 8000x8000
  // frame, not by its 10x10 screen. Input without a readable size gets a different message from
  // input that is too large.
  const std::vector<Refused> cases = {
      // Headers alone, no pixels: were they decoded, the error would be the decoder's.
      {"png past the budget", png_header(20000, 20000), "표지가 너무 큼 (20000x20000)"},
      {"jpeg past the budget", jpeg_header(6000, 4001), "표지가 너무 큼 (6000x4001)"},
      {"gif whose frame lies about the screen", gif(10, 10, {{8000, 8000}}), "표지가 너무 큼 (8000x8000)"},
      {"webp past the budget", webp_vp8x(16384, 16384), "표지가 너무 큼 (16384x16384)"},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "표지 형식을 읽을 수 없음"},
      {"cut png", png_header(300, 450).substr(0, 20), "표지 형식을 읽을 수 없음"},
  };
  for (const auto& c : cases) {
    auto small = small_cover(bytes_of(c.bytes));
    ASSERT_FALSE(small) << c.what;
    EXPECT_EQ(small.error(), c.error) << c.what;
  }
  // Within the budget but without its pixels: the decoder's error, nothing written.
  auto broken = small_cover(bytes_of(png_header(640, 960)));
  // 640x960 passes the budget but exceeds the card, so it must be decoded to be shrunk. The
  // message is the decoder's own, hence only a check that there is one.
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());
}

}  // namespace
}  // namespace app_lib
