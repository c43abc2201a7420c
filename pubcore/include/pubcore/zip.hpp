// Zip container reader: reads the central directory (ZIP64 and data descriptors included) and
// decompresses single entries, checking CRC-32 on every whole read. Names are compared byte for
// byte. Every failure is an error text; a hostile archive cannot make it allocate without bound.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pubcore/result.hpp"

namespace pubcore::zip {

struct Entry {
  std::string name;          // exact bytes of the stored name
  std::uint16_t method = 0;  // 0 stored, 8 deflate, 9 deflate64, 12 bzip2, 14 lzma, 93 zstd, 95 xz, 98 ppmd
  std::uint16_t flags = 0;   // general purpose bit flags
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

// An opened archive. Owns its file handle; closed when destroyed. Used by one thread at a time
// (entries are built on demand).
class Archive {
 public:
  // Opens the file and reads its central directory.
  static Result<Archive> open(const std::string& path);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  const std::vector<Entry>& entries() const;
  // Exact, byte-wise look-up. nullptr when absent.
  const Entry* find(std::string_view name) const;
  // Whole uncompressed content, CRC-32 checked. A missing entry fails with
  // "specified file not found in archive".
  Result<Bytes> read(std::string_view name);
  Result<Bytes> read(const Entry& entry);
  // Whether the entry can be opened at all (not encrypted, a supported method, a sound local
  // header), without decompressing anything.
  Result<void> check(const Entry& entry);
  // Bytes [offset, offset+length) of a stored (method 0) entry, read without reading the rest.
  // Fails for compressed entries.
  Result<Bytes> read_stored_range(const Entry& entry, std::uint64_t offset, std::uint64_t length);

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The hard ceiling on any single entry's uncompressed size that the reader will produce.
inline constexpr std::uint64_t kMaxEntrySize = 4ull << 30;

}  // namespace pubcore::zip
