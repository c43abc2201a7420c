// Pieces of the zip reader shared between its source files (and its tests).
#pragma once
#include <cstdint>
#include <string>

#include "pubcore/zip.hpp"

namespace pubcore::zip {

inline const std::string kNotFound = "specified file not found in archive";

namespace detail {

// Output of one entry: grows as data arrives, never past `limit` (the declared size). Within the
// capacity reserved up front it grows in steps without moving; only past it does it reallocate.
// When full, `space` hands out a one-byte scratch so that any further output is noticed as an
// overflow. `fold_crc` extends the running CRC-32 over what was written since its last call, so
// the checksum is taken while the new bytes are still in cache.
struct Sink {
  Bytes& out;
  std::uint64_t limit;
  std::size_t used = 0;
  std::uint8_t overflow = 0;
  std::uint32_t crc = 0;  // CRC-32 of out[0, checked)
  std::size_t checked = 0;
  std::uint8_t* space(std::size_t& avail);
  void fold_crc();
};

// Deflate64 (method 9) over the whole compressed input.
Result<void> inflate64(const std::uint8_t* in, std::size_t len, Sink& sink);
// The same decoder in plain-deflate mode, so tests can check it against zlib.
Result<void> inflate_plain(const std::uint8_t* in, std::size_t len, Sink& sink);
// PPMd (method 98), decoded by libarchive.
Result<void> unppmd(const Bytes& in, const Entry& entry, Sink& sink);

}  // namespace detail
}  // namespace pubcore::zip
