// Library covers as small pictures. A book's cover may be any size; the library screen shows
// each one a few hundred pixels high, so the sidecar holds a copy made to fit that, and a picture
// whose header declares more pixels than the budget is never decoded at all. The decoder
// (gdk-pixbuf) needs no display.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/app.hpp"

namespace app_lib {

// Most pixels a cover may declare to be decoded: a large print cover fits, a decompression
// bomb (a few KB that unpack to gigabytes) does not.
inline constexpr std::uint64_t kCoverPixelBudget = 24'000'000;
// The box the small picture is made to fit (twice the library card, for dense screens).
inline constexpr int kCoverWidth = 320;
inline constexpr int kCoverHeight = 480;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Pixels the decoder will hold: width by height, times the frames of an animation.
  std::uint64_t pixels = 0;
};

// The size a PNG, JPEG, GIF or WebP picture declares in its header, read without decoding;
// nothing when the header is missing, cut short or makes no sense.
std::optional<ImageSize> declared_size(const std::uint8_t* data, std::size_t size);

// The small picture of a cover: scaled to fit the box, as PNG when it has transparency and JPEG
// otherwise; a picture that already fits is kept as it is. An error text when the picture is over the budget, of a kind
// that is not decoded, or does not decode.
Result<Bytes> small_cover(const Bytes& image);

}  // namespace app_lib
