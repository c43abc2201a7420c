// Real PNG pictures for tests: a plain colour of any size, with or without transparency, and a
// bare header that declares a size and holds no pixels.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>

namespace testsupport {

inline void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

inline std::string png_header(std::uint32_t width, std::uint32_t height, bool alpha = false) {
  std::string ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr += std::string{8, static_cast<char>(alpha ? 6 : 2), 0, 0, 0};
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", ihdr);
  return out;
}

// A whole picture of one colour (RGB, or RGBA half transparent).
inline std::string png_image(std::uint32_t width, std::uint32_t height, bool alpha = false) {
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < width; ++x) {
      raw += std::string{static_cast<char>(200), 80, 40};
      if (alpha) raw.push_back(static_cast<char>(128));
    }
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  std::string out = png_header(width, height, alpha);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

}  // namespace testsupport
