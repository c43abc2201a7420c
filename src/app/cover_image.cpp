/*
 * Turns a book's cover into a small picture without decoding one that is too large. The size is
 * first read from the header bytes by a parser chosen from the file's signature, and that size
 * decides whether the picture is refused, returned as it is or decoded. Decoding goes through a
 * gdk-pixbuf loader that scales as it reads, and the result is encoded again in memory. The header
 * parsers read at fixed offsets and rely on the signature having been checked first.
 */
#include "app/cover_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace app_lib {

namespace {

// These readers do no bounds check; each caller makes sure beforehand that the bytes are there.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t le24(const std::uint8_t* p) { return (std::uint32_t{p[2]} << 16) | le16(p); }
std::uint32_t le32(const std::uint8_t* p) { return (std::uint32_t{p[3]} << 24) | le24(p); }

bool has(const std::uint8_t* data, std::size_t size, std::size_t at, std::string_view bytes) {
  return size >= at + bytes.size() && std::memcmp(data + at, bytes.data(), bytes.size()) == 0;
}

// A zero side counts as no size at all. The width is widened to 64 bits before multiplying, since
// two 32-bit sides can overflow a 32-bit product.
std::optional<ImageSize> sized(std::uint32_t width, std::uint32_t height, std::uint64_t frames = 1) {
  if (width == 0 || height == 0) return std::nullopt;
  return ImageSize{width, height, std::uint64_t{width} * height * frames};
}

std::optional<ImageSize> png_size(const std::uint8_t* d, std::size_t n) {
  // The first chunk must be the 13-byte IHDR.
  if (n < 24 || be32(d + 8) != 13 || !has(d, n, 12, "IHDR")) return std::nullopt;
  const std::uint32_t w = be32(d + 16), h = be32(d + 20);
  // PNG limits each side to 2^31 - 1, so a larger value is no valid header.
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
  return sized(w, h);
}

// The three codes left out lie in the same range but start no frame: C4 holds Huffman tables, C8
// is reserved and CC sets up arithmetic coding.
bool is_jpeg_frame_marker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// The first frame header before the scan starts, as the decoder takes it.
std::optional<ImageSize> jpeg_size(const std::uint8_t* d, std::size_t n) {
  // Starts after the two-byte start marker. Each turn needs four bytes, the marker and the length
  // that follows it.
  std::size_t at = 2;
  while (at + 4 <= n) {
    if (d[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // These markers stand alone without a length field; reading one would take the next marker's
    // bytes for a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan or end before any frame
    const std::uint32_t length = be16(d + at + 2);
    if (length < 2) return std::nullopt;
    if (is_jpeg_frame_marker(marker)) {
      // The width ends nine bytes after the marker's start: two for the marker and seven counted
      // by the length. Height comes before width in the segment, hence offsets 5 and 7.
      if (length < 7 || at + 9 > n) return std::nullopt;
      return sized(be16(d + at + 7), be16(d + at + 5));
    }
    // The length counts its own two bytes but not the marker, so a length of 16 moves on by 18.
    at += 2 + length;
  }
  return std::nullopt;
}

// Skips a run of GIF data sub-blocks; the position after the terminator, or nothing.
std::optional<std::size_t> skip_sub_blocks(const std::uint8_t* d, std::size_t n, std::size_t at) {
  // Each block is a length byte and that many bytes. With 02 AA BB 00 at position 10, the first
  // step goes to 13, where the zero ends the run, and 14 is returned.
  while (at < n) {
    const std::uint8_t length = d[at];
    if (length == 0) return at + 1;
    at += 1 + length;
  }
  return std::nullopt;
}

// The logical screen, grown to every frame's extent, once per frame: the decoder keeps each
// frame composed at that size.
std::optional<ImageSize> gif_size(const std::uint8_t* d, std::size_t n) {
  if (n < 13) return std::nullopt;
  std::uint32_t w = le16(d + 6), h = le16(d + 8);
  std::size_t at = 13;
  // The low three bits give the colour table's size: with 7 it has 2 << 7 = 256 entries of three
  // bytes, 768 in all, so the blocks start at 781.
  if (d[10] & 0x80) at += 3u * (2u << (d[10] & 7));
  std::uint64_t frames = 0;
  // Stops at the trailer byte or at the end of the data, so a file without a trailer still gets a
  // size if it had a frame.
  while (at < n && d[at] != 0x3B) {
    if (d[at] == 0x21) {
      if (at + 2 > n) return std::nullopt;
      auto next = skip_sub_blocks(d, n, at + 2);
      if (!next) return std::nullopt;
      at = *next;
    } else if (d[at] == 0x2C) {
      if (at + 10 > n) return std::nullopt;
      // A frame may reach past the screen: on a screen 100 wide, one at left 80 and 50 wide makes
      // the width 130.
      w = std::max(w, le16(d + at + 1) + le16(d + at + 5));
      h = std::max(h, le16(d + at + 3) + le16(d + at + 7));
      const std::uint8_t flags = d[at + 9];
      at += 10;
      if (flags & 0x80) at += 3u * (2u << (flags & 7));
      ++frames;
      auto next = skip_sub_blocks(d, n, at + 1);  // after the code size byte
      if (!next) break;                           // a cut last frame still decodes so far
      at = *next;
    } else {
      return std::nullopt;
    }
  }
  if (frames == 0) return std::nullopt;
  return sized(w, h, frames);
}

std::optional<ImageSize> webp_size(const std::uint8_t* d, std::size_t n) {
  // Covers every fixed offset below; the furthest reads, three bytes at 27 and two at 28, both end
  // at 30.
  if (n < 30) return std::nullopt;
  if (has(d, n, 12, "VP8X")) return sized(le24(d + 24) + 1, le24(d + 27) + 1);
  if (has(d, n, 12, "VP8 ")) {
    if (!has(d, n, 23, "\x9d\x01\x2a")) return std::nullopt;
    // Only the low 14 bits are the side; the upper two are a scaling hint.
    return sized(le16(d + 26) & 0x3FFF, le16(d + 28) & 0x3FFF);
  }
  if (has(d, n, 12, "VP8L")) {
    if (d[20] != 0x2F) return std::nullopt;
    const std::uint32_t bits = le32(d + 21);
    // Both sides are packed into one number, 14 bits each and stored less one, so a width of 320
    // is stored as 319.
    return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  return std::nullopt;
}

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// Takes over the error and frees it, so the caller must not use it again. A null error gives the
// fallback text.
std::string error_text(GError* error, const char* otherwise) {
  std::string text = error ? error->message : otherwise;
  if (error) g_error_free(error);
  return text;
}

// Scales while decoding where the format allows it (JPEG), and to the box in any case.
void fit_box(GdkPixbufLoader* loader, int width, int height, gpointer) {
  // One factor for both sides keeps the proportions, and the 1.0 prevents enlarging. For 1000x1600
  // the factors are 0.32 and 0.3, so the result is 300x480. A 10x10000 strip would round to width
  // 0, which the lower bound of 1 prevents.
  const double scale = std::min({1.0, double(kCoverWidth) / width, double(kCoverHeight) / height});
  if (scale < 1.0)
    gdk_pixbuf_loader_set_size(loader, std::max(1, int(std::lround(width * scale))),
                               std::max(1, int(std::lround(height * scale))));
}

Result<Owned<GdkPixbuf>> decode_small(const Bytes& image) {
  Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // Connected before the first write, because the signal comes while data is being written, and
  // the size can only be set at that point.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(fit_box), nullptr);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), image.data(), image.size(), &error);
  // Closed in any case, so that the loader lets go of what it holds.
  GError* close_error = nullptr;
  // After a failed write the first error is the one reported, so closing gets no place to store a
  // second one that nobody would free.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &close_error : nullptr);
  if (!written) return fail(error_text(error, "cannot decode"));
  if (!closed) return fail(error_text(close_error, "cannot decode"));
  // The loader owns this pointer. The orientation call below returns a reference of its own, so
  // the result outlives the loader.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail("cannot decode");
  // The camera's orientation tag turns the picture the way it is meant to be seen.
  return Owned<GdkPixbuf>(gdk_pixbuf_apply_embedded_orientation(pixbuf));
}

}  // namespace

std::optional<ImageSize> declared_size(const std::uint8_t* data, std::size_t size) {
  if (has(data, size, 0, "\x89PNG\r\n\x1a\n")) return png_size(data, size);
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return jpeg_size(data, size);
  if (has(data, size, 0, "GIF87a") || has(data, size, 0, "GIF89a")) return gif_size(data, size);
  if (has(data, size, 0, "RIFF") && has(data, size, 8, "WEBP")) return webp_size(data, size);
  return std::nullopt;
}

Result<Bytes> small_cover(const Bytes& image) {
  auto declared = declared_size(image.data(), image.size());
  if (!declared) return fail("표지 형식을 읽을 수 없음");
  // Checked before the small-picture shortcut, so the frames of an animation count even when it
  // fits the box: 320x480 is 153,600 pixels, and 157 such frames go over the budget. A 6000x4000
  // picture is exactly 24,000,000 and still passes.
  if (declared->pixels > kCoverPixelBudget)
    return fail("표지가 너무 큼 (" + std::to_string(declared->width) + "x" + std::to_string(declared->height) + ")");
  // Already small: kept as it is, without a second lossy encoding.
  if (declared->width <= static_cast<std::uint32_t>(kCoverWidth) &&
      declared->height <= static_cast<std::uint32_t>(kCoverHeight))
    return image;
  auto pixbuf = decode_small(image);
  if (!pixbuf) return fail(pixbuf.error());
  // Asked of the decoded picture, because JPEG cannot hold transparency.
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf->get());
  gchar* buffer = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  const bool saved =
      alpha ? gdk_pixbuf_save_to_buffer(pixbuf->get(), &buffer, &length, "png", &error, nullptr)
            : gdk_pixbuf_save_to_buffer(pixbuf->get(), &buffer, &length, "jpeg", &error, "quality", "85", nullptr);
  if (!saved) return fail(error_text(error, "cannot encode"));
  // Copied into our own bytes because GLib allocated the buffer, which has to go back through
  // `g_free`.
  Bytes out(reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return out;
}

}  // namespace app_lib
