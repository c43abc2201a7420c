// A small zip writer for tests: stored, deflate, bzip2, LZMA (method 14), zstd and xz entries,
// optionally with data descriptors or ZIP64 fields, and hooks to forge broken headers.
#pragma once
// Tests build items with designated initializers and leave the forging hooks out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <bzlib.h>
#include <unistd.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pubcore/result.hpp"

namespace fixture {

using pubcore::Bytes;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Takes the ZIP method code. Each compressing case makes room for the largest expected output,
// encodes in a single call and cuts the buffer to the bytes produced. A code with no case ends in
// the throw at the bottom.
inline Bytes compress(std::uint16_t method, const Bytes& data, bool lzma_end_marker = true) {
  Bytes out;
  switch (method) {
    case 0:
      return data;
    case 8: {
      z_stream z{};
      // Negative window bits select raw deflate, with no zlib header or checksum, which is the
      // form ZIP stores.
      deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      // With room for the worst case, one Z_FINISH call reaches the end of the stream; any other
      // result counts as a failure.
      out.resize(deflateBound(&z, data.size()) + 16);
      z.next_in = const_cast<Bytef*>(data.data());
      z.avail_in = static_cast<uInt>(data.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
      out.resize(z.total_out);
      deflateEnd(&z);
      return out;
    }
    case 12: {
      // Slack for input that does not shrink: 1000 bytes get 1000 + 10 + 700 = 1710. The call
      // takes `len` as the capacity and leaves the actual length in it.
      unsigned len = static_cast<unsigned>(data.size() + data.size() / 100 + 700);
      out.resize(len);
      char none = 0;  // libbz2 refuses a null source even for empty input
      if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                                   data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                   static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2");
      out.resize(len);
      return out;
    }
    case 14: {
      // Method 14: LZMA SDK version, property size, the 5 property bytes, then a raw LZMA1 stream,
      // with or without an end marker (general purpose bit 1 tells readers which).
      lzma_options_lzma opt;
      lzma_lzma_preset(&opt, 6);
      // The second element ends the filter list. The first points at `opt`, so changes made to
      // `opt` below still reach the encoder.
      lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
      if (!lzma_end_marker) {
        // The extended filter is told the exact input size, which lets the encoder leave out the
        // end marker; readers must then rely on the size in the zip headers.
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        opt.ext_flags = 0;
        lzma_set_ext_size(opt, data.size());
      }
      // Version 9.20, then the property size 5 as a little-endian 16-bit value, then five
      // placeholder bytes that the properties overwrite from index 4.
      out = {9, 20, 5, 0, 0, 0, 0, 0, 0};
      std::uint32_t props_size = 0;
      lzma_properties_size(&props_size, &filters[0]);
      lzma_properties_encode(&filters[0], out.data() + 4);
      // Starts at 9, so the stream is appended after the prefix; the encoder moves it to the end
      // of its output.
      std::size_t pos = out.size();
      // For 1000 input bytes this makes 9 + 1000 + 500 + 1024 = 2533 bytes of room.
      out.resize(pos + data.size() + data.size() / 2 + 1024);
      if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("lzma");
      out.resize(pos);
      return out;
    }
    case 93: {
      out.resize(ZSTD_compressBound(data.size()));
      // The result is either a length or an error code in the same type, so it must be tested
      // before it is used as a size.
      std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
      if (ZSTD_isError(n)) throw std::runtime_error("zstd");
      out.resize(n);
      return out;
    }
    case 95: {
      out.resize(lzma_stream_buffer_bound(data.size()));
      std::size_t pos = 0;
      // Writes a whole .xz stream with its own headers and CRC-64, unlike the raw stream of method
      // 14.
      if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &pos,
                                  out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
      out.resize(pos);
      return out;
    }
  }
  throw std::runtime_error("method");
}

// ZIP keeps the CRC-32 of the uncompressed bytes, so this is given the original data and not the
// output of compress().
inline std::uint32_t crc_of(const Bytes& data) {
  return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// The forging fields replace only what is written for their own value: a forged CRC leaves data
// and sizes alone, and a forged payload leaves the CRC and uncompressed size taken from `data`.
struct Item {
  std::string name;
  Bytes data;
  std::uint16_t method = 0;
  bool descriptor = false;  // sizes and CRC after the data, zeros in the local header
  bool zip64 = false;       // sizes and offset in the ZIP64 extra field
  std::uint16_t flags = 0;  // extra general purpose bits (e.g. 0x0800 UTF-8, 0x0001 encrypted)
  std::optional<std::uint32_t> crc;       // forged CRC-32
  std::optional<std::uint64_t> declared;  // forged uncompressed size
  std::optional<Bytes> payload;           // forged compressed bytes
  bool lzma_end_marker = true;            // method 14 only
};

// Collects items through chained calls and lays out the archive only in build(), in the order they
// were added. Names are not checked, so duplicates stay.
class ZipWriter {
 public:
  ZipWriter& add(Item item) {
    items_.push_back(std::move(item));
    return *this;
  }
  ZipWriter& add(std::string name, std::string_view text, std::uint16_t method = 0) {
    return add(Item{.name = std::move(name), .data = bytes_of(text), .method = method});
  }
  // ZIP64 end records even when nothing needs them.
  ZipWriter& zip64_end(bool on = true) {
    zip64_end_ = on;
    return *this;
  }
  ZipWriter& comment(std::string text) {
    comment_ = std::move(text);
    return *this;
  }

  // Writes the entries to `out` and, in the same pass, their directory records to `cd`, which can
  // only be appended once the last entry is in place.
  Bytes build() const {
    Bytes out, cd;
    for (const Item& it : items_) {
      // A forged payload goes in untouched, whatever `method` says.
      Bytes comp = it.payload ? *it.payload : compress(it.method, it.data, it.lzma_end_marker);
      std::uint32_t crc = it.crc ? *it.crc : crc_of(it.data);
      // The declared size reaches the local header or descriptor as well as the directory, so the
      // records agree on the forged value.
      std::uint64_t usize = it.declared ? *it.declared : it.data.size();
      // Taken before the local header is added, since the directory must point at its first byte.
      std::uint64_t offset = out.size();
      // Bit 3 announces a data descriptor and bit 1 the LZMA end marker; both are derived here so
      // that they match the bytes written.
      std::uint16_t flags = it.flags | (it.descriptor ? 0x0008 : 0) | (it.method == 14 && it.lzma_end_marker ? 0x0002 : 0);
      // Version needed to read the entry: 45 means 4.5, where ZIP64 came in, and 20 means 2.0.
      std::uint16_t version = it.zip64 ? 45 : 20;

      Bytes lextra;
      if (it.zip64) {
        // Extra field id 1 is ZIP64; its 16 bytes are two 8-byte sizes, uncompressed before
        // compressed.
        put16(lextra, 1);
        put16(lextra, 16);
        put64(lextra, it.descriptor ? 0 : usize);
        put64(lextra, it.descriptor ? 0 : comp.size());
      }
      // Little-endian order turns this into the bytes 50 4B 03 04, "PK" and two marker bytes.
      put32(out, 0x04034b50);
      put16(out, version);
      put16(out, flags);
      put16(out, it.method);
      put16(out, 0);
      // A fixed DOS date keeps the output repeatable: 0x21 is year 0, month 1, day 1, or 1 January
      // 1980.
      put16(out, 0x21);
      put32(out, it.descriptor ? 0 : crc);
      // The all-ones value sends readers to the extra field, so it takes precedence over the
      // descriptor's zero.
      put32(out, it.zip64 ? 0xFFFFFFFFu : it.descriptor ? 0 : static_cast<std::uint32_t>(comp.size()));
      put32(out, it.zip64 ? 0xFFFFFFFFu : it.descriptor ? 0 : static_cast<std::uint32_t>(usize));
      put16(out, static_cast<std::uint16_t>(it.name.size()));
      put16(out, static_cast<std::uint16_t>(lextra.size()));
      out.insert(out.end(), it.name.begin(), it.name.end());
      out.insert(out.end(), lextra.begin(), lextra.end());
      out.insert(out.end(), comp.begin(), comp.end());
      // The descriptor repeats the CRC and sizes after the data, compressed size first; ZIP64
      // widens both sizes to 8 bytes.
      if (it.descriptor) {
        put32(out, 0x08074b50);
        put32(out, crc);
        if (it.zip64) {
          put64(out, comp.size());
          put64(out, usize);
        } else {
          put32(out, static_cast<std::uint32_t>(comp.size()));
          put32(out, static_cast<std::uint32_t>(usize));
        }
      }

      Bytes cextra;
      if (it.zip64) {
        put16(cextra, 1);
        // Three 8-byte values here, because the directory also moves the local header's offset
        // into the extra field.
        put16(cextra, 24);
        put64(cextra, usize);
        put64(cextra, comp.size());
        put64(cextra, offset);
      }
      put32(cd, 0x02014b50);
      put16(cd, 0x031E);
      put16(cd, version);
      put16(cd, flags);
      put16(cd, it.method);
      put16(cd, 0);
      put16(cd, 0x21);
      // The directory holds the real values even for descriptor entries, whose local header has
      // zeros.
      put32(cd, crc);
      put32(cd, it.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(comp.size()));
      put32(cd, it.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(usize));
      put16(cd, static_cast<std::uint16_t>(it.name.size()));
      put16(cd, static_cast<std::uint16_t>(cextra.size()));
      // Comment length, disk number and both attribute fields are left at zero.
      put16(cd, 0);
      put16(cd, 0);
      put16(cd, 0);
      put32(cd, 0);
      put32(cd, it.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
      cd.insert(cd.end(), it.name.begin(), it.name.end());
      cd.insert(cd.end(), cextra.begin(), cextra.end());
    }
    std::uint64_t cd_offset = out.size();
    out.insert(out.end(), cd.begin(), cd.end());
    if (zip64_end_) {
      std::uint64_t z64 = out.size();
      put32(out, 0x06064b50);
      // The record's size without its first 12 bytes, the signature and this field: 56 - 12 = 44.
      put64(out, 44);
      put16(out, 45);
      put16(out, 45);
      put32(out, 0);
      put32(out, 0);
      put64(out, items_.size());
      put64(out, items_.size());
      put64(out, cd.size());
      put64(out, cd_offset);
      // The locator sits between the ZIP64 record and the classic end record, and tells readers
      // where that record starts.
      put32(out, 0x07064b50);
      put32(out, 0);
      put64(out, z64);
      put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // With ZIP64 on, the classic fields are filled with ones so that readers take the counts, size
    // and offset from the ZIP64 record.
    put16(out, zip64_end_ ? 0xFFFF : static_cast<std::uint16_t>(items_.size()));
    put16(out, zip64_end_ ? 0xFFFF : static_cast<std::uint16_t>(items_.size()));
    put32(out, zip64_end_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd.size()));
    put32(out, zip64_end_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_offset));
    // Readers find the end record by searching backwards, so this length must match the bytes that
    // follow; keep comments within 65535 bytes.
    put16(out, static_cast<std::uint16_t>(comment_.size()));
    out.insert(out.end(), comment_.begin(), comment_.end());
    return out;
  }

  // Appends the low byte first and drops anything above 16 bits: 0x1234 becomes 34 12. The wider
  // versions build on it, low half first.
  static void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
  }
  static void put64(Bytes& b, std::uint64_t v) {
    put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(v >> 32));
  }

 private:
  std::vector<Item> items_;
  bool zip64_end_ = false;
  std::string comment_;
};

// A file in the test's own temporary folder, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const Bytes& content, std::string suffix = ".zip") {
    static int counter = 0;
    // The process id separates parallel test processes, and the counter separates objects within
    // one.
    path_ = (std::filesystem::path(::testing::TempDir()) /
             ("pubcore-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix))
                .string();
    write(content);
  }
  ~TempFile() {
    std::error_code ec;
    // The error code overload keeps a failed removal, such as a file already gone, from throwing
    // out of the destructor.
    std::filesystem::remove(path_, ec);
  }
  // A copy would remove the same file a second time while the other object still uses it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Replaces the whole content under the same path, so a test can change the file after opening it
  // once.
  void write(const Bytes& content) const {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace fixture
