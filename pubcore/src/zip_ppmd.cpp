// PPMd (zip method 98) through libarchive: the entry's compressed bytes are wrapped in a minimal
// one-entry zip in memory, which libarchive's streaming zip reader then decodes.
#include <archive.h>
#include <archive_entry.h>

#include <cstring>

#include "zip_internal.hpp"

namespace pubcore::zip::detail {

namespace {

// Rebuilds a local zip header in memory, low byte first, and appends the compressed data so that
// libarchive can decode it into the Sink. The field order is the format itself, so the writes
// cannot be rearranged.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first: 0x04034b50 is written as 50 4B 03 04.
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

}  // namespace

Result<void> unppmd(const Bytes& in, const Entry& entry, Sink& sink) {
  // The header's size fields have 32 bits, and zip reserves 0xFFFFFFFF in them as the zip64
  // marker.
  if (entry.compressed_size >= 0xFFFFFFFFu || entry.uncompressed_size >= 0xFFFFFFFFu)
    return fail("unsupported Zip archive: PPMd entries of 4 GiB or more are not supported");
  Bytes wrapped;
  wrapped.reserve(in.size() + 64);
  put32(wrapped, 0x04034b50);
  put16(wrapped, 20);
  put16(wrapped, entry.flags & 0x0006);  // keep the compression option bits only
  put16(wrapped, 98);
  put16(wrapped, 0);
  put16(wrapped, 0x21);
  put32(wrapped, entry.crc32);
  put32(wrapped, static_cast<std::uint32_t>(entry.compressed_size));
  put32(wrapped, static_cast<std::uint32_t>(entry.uncompressed_size));
  put16(wrapped, 1);
  put16(wrapped, 0);
  wrapped.push_back('e');
  wrapped.insert(wrapped.end(), in.begin(), in.end());

  struct archive* a = archive_read_new();
  if (!a) return fail("libarchive initialisation failed");
  // Frees the reader on every return path. It is declared after `wrapped`, so the reader goes
  // before the memory it reads from.
  struct Guard {
    struct archive* a;
    ~Guard() { archive_read_free(a); }
  } guard{a};
  // The streaming reader works from local headers, so no central directory is needed.
  archive_read_support_format_zip_streamable(a);
  auto error = [&]() {
    const char* text = archive_error_string(a);
    return fail(std::string("invalid Zip archive: corrupt PPMd stream") + (text ? std::string(": ") + text : ""));
  };
  if (archive_read_open_memory(a, wrapped.data(), wrapped.size()) != ARCHIVE_OK) return error();
  struct archive_entry* ae = nullptr;
  if (archive_read_next_header(a, &ae) != ARCHIVE_OK) return error();
  for (;;) {
    std::size_t avail;
    // Asked for anew on each pass, since growing may move the buffer.
    std::uint8_t* dst = sink.space(avail);
    la_ssize_t n = archive_read_data(a, dst, avail);
    if (n < 0) return error();
    // Must precede the overflow test: an entry of exactly the declared size ends with a read of 0
    // bytes into the scratch.
    if (n == 0) return {};
    if (dst == &sink.overflow) return fail("invalid Zip archive: entry is larger than its declared size");
    sink.used += static_cast<std::size_t>(n);
  }
}

}  // namespace pubcore::zip::detail
