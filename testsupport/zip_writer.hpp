// The zip writer of the tests, benchmarks and fuzz seeds: stored, deflate, bzip2, LZMA (method 14),
// zstd and xz entries, optionally with data descriptors or ZIP64 fields, large entries written
// piece by piece from a generator, and hooks to forge broken headers (a wrong CRC-32, a declared
// size that lies, compressed bytes of one's own).
#pragma once
// Tests build items with designated initializers and leave the forging hooks out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pubcore/result.hpp"

namespace testzip {

using pubcore::Bytes;

// The values are the ZIP method codes themselves, so code() can turn one into the header field by
// a plain cast.
enum class Method : std::uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Lzma = 14, Zstd = 93, Xz = 95 };

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Compresses a whole entry in memory. The codecs get a buffer large enough for their worst case,
// report how much they used, and the buffer is cut to that. Codes outside the cases throw.
// Generated entries do not come through here; they use Deflater.
inline Bytes compress(std::uint16_t method, const Bytes& data, bool lzma_end_marker = true) {
  Bytes out;
  switch (method) {
    case 0:
      return data;
    case 8: {
      z_stream z{};
      // The minus sign asks for raw deflate without zlib's wrapper, as ZIP entries require.
      deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      // deflateBound covers the worst case, so the single Z_FINISH call can complete; the check
      // below depends on that.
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
      // Room for incompressible input: 200 bytes get 200 + 2 + 700 = 902. bzip2 then overwrites
      // `len` with the length used.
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
      // The list ends at the LZMA_VLI_UNKNOWN element. The filter holds a pointer to `opt`, so the
      // size set below takes effect.
      lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
      if (!lzma_end_marker) {
        // Only the extended variant accepts a known size, and with it the encoder writes no end
        // marker.
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        opt.ext_flags = 0;
        lzma_set_ext_size(opt, data.size());
      }
      // Nine bytes: version 9.20, the property length 5 in two bytes, and five places filled by
      // the encoded properties at index 4.
      out = {9, 20, 5, 0, 0, 0, 0, 0, 0};
      std::uint32_t props_size = 0;
      lzma_properties_size(&props_size, &filters[0]);
      lzma_properties_encode(&filters[0], out.data() + 4);
      // Used as both input and output: encoding begins after the nine-byte prefix, and `pos` ends
      // at the total length.
      std::size_t pos = out.size();
      out.resize(pos + data.size() + data.size() / 2 + 1024);
      if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("lzma");
      out.resize(pos);
      return out;
    }
    case 93: {
      out.resize(ZSTD_compressBound(data.size()));
      std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
      // Errors come back through the same number as the length, so this test must precede the
      // resize.
      if (ZSTD_isError(n)) throw std::runtime_error("zstd");
      out.resize(n);
      return out;
    }
    case 95: {
      out.resize(lzma_stream_buffer_bound(data.size()));
      std::size_t pos = 0;
      // Produces a complete .xz stream, including its own CRC-64 integrity check.
      if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &pos,
                                  out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
      out.resize(pos);
      return out;
    }
  }
  throw std::runtime_error("method");
}

// Runs over the uncompressed content, which is what the ZIP CRC field describes.
inline std::uint32_t crc_of(const Bytes& data) {
  return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Writes a generated entry's content in chunks: fill(offset, chunk) appends what follows `offset`.
using Generator = std::function<void(std::uint64_t, std::string&)>;

// A set `fill` is what makes an entry generated: `data`, `payload` and `crc` are then ignored, and
// the size comes from `generated_size`. Otherwise the optional fields override single values,
// while the rest still come from `data`.
struct Item {
  std::string name;
  Bytes data;
  std::uint16_t method = 0;
  bool descriptor = false;                // sizes and CRC after the data, zeros in the local header
  bool zip64 = false;                     // sizes and offset in the ZIP64 extra field
  std::uint16_t flags = 0;                // extra general purpose bits (e.g. 0x0800 UTF-8, 0x0001 encrypted)
  std::optional<std::uint32_t> crc;       // forged CRC-32
  std::optional<std::uint64_t> declared;  // forged uncompressed size in the central directory
  std::optional<Bytes> payload;           // forged compressed bytes
  bool lzma_end_marker = true;            // method 14 only
  // Stored or deflated content of `generated_size` bytes made by `fill` instead of `data`,
  // never held whole.
  std::uint64_t generated_size = 0;
  // Called again from offset 0 each time the archive is written, so it should depend only on the
  // offset it is given.
  Generator fill;
};

// Holds a list of items and streams them out in insertion order. write() and build() share
// write_to(), so a file on disk and an archive in memory have the same layout.
class ZipWriter {
 public:
  ZipWriter& add(Item item) {
    items_.push_back(std::move(item));
    return *this;
  }
  // An entry with a UTF-8 name.
  ZipWriter& add(std::string name, std::string_view data, Method method = Method::Deflate) {
    // Deflates by default and marks the name as UTF-8; use the Item overload for other flags or
    // forged fields.
    return add(Item{.name = std::move(name), .data = bytes_of(data), .method = code(method), .flags = kUtf8});
  }
  // A stored entry whose central directory declares `declared` bytes instead of its real size.
  ZipWriter& add_declaring(std::string name, std::string_view data, std::uint32_t declared) {
    // Without a descriptor or ZIP64 the local header keeps the true size, so the two records
    // disagree on purpose.
    return add(Item{.name = std::move(name), .data = bytes_of(data), .flags = kUtf8, .declared = declared});
  }
  // For content too large to hold in memory. Method::Deflate compresses it on the way; the default
  // stores it.
  ZipWriter& add_generated(std::string name, std::uint64_t size, Generator fill, Method method = Method::Stored) {
    return add(Item{.name = std::move(name),
                    .method = code(method),
                    .flags = kUtf8,
                    .generated_size = size,
                    .fill = std::move(fill)});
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

  void write(const std::filesystem::path& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path.string());
    write_to(f);
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here.
    if (std::fclose(f) != 0) throw std::runtime_error("close failed");
  }
  // The whole archive in memory.
  std::string bytes() const {
    const Bytes b = build();
    return std::string(b.begin(), b.end());
  }
  // Runs the same stream code against a memory stream, which supports the seeking that generated
  // entries need.
  Bytes build() const {
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* f = ::open_memstream(&buffer, &size);
    if (!f) throw std::runtime_error("open_memstream failed");
    write_to(f);
    // The stream brings `buffer` and `size` up to date when closed, so they are read only after
    // this.
    std::fclose(f);
    Bytes out(buffer, buffer + size);
    // open_memstream allocates with malloc and leaves the buffer to the caller, hence free after
    // the copy.
    std::free(buffer);
    return out;
  }

  // Little-endian, keeping only the low 16 bits of `v`; put32 and put64 split their value and send
  // the low half first.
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
  // General purpose bit 11, which tells readers that the name is UTF-8 and not the old DOS code
  // page.
  static constexpr std::uint16_t kUtf8 = 0x0800;
  static std::uint16_t code(Method m) { return static_cast<std::uint16_t>(m); }

  // Raw deflate fed piece by piece (or pieces passed through unchanged when storing).
  class Deflater {
   public:
    // When storing, no zlib state is set up, and the destructor must test the same flag before
    // releasing it.
    explicit Deflater(bool on) : on_(on) {
      if (on_ && deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    }
    ~Deflater() {
      if (on_) deflateEnd(&z_);
    }
    // Returns the output available so far, which may be empty because zlib holds input back.
    // `last` must be true for the final piece and no other, or the stream is left without its end
    // or closed too early.
    std::string push(const std::string& piece, bool last) {
      if (!on_) return piece;
      std::string out;
      char buf[64 * 1024];
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      z_.avail_in = static_cast<uInt>(piece.size());
      int rc;
      // A full output buffer means more may be waiting, so the loop goes on; for the last piece it
      // also runs until zlib reports the end of the stream.
      do {
        z_.next_out = reinterpret_cast<Bytef*>(buf);
        z_.avail_out = sizeof buf;
        rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
        // What zlib left unused is subtracted, so only the bytes made in this round are kept.
        out.append(buf, sizeof buf - z_.avail_out);
      } while (z_.avail_out == 0 || (last && rc != Z_STREAM_END));
      return out;
    }

   private:
    bool on_;
    z_stream z_{};
  };

  // The CRC and sizes as they really are, or with the forged CRC; a declared size is kept apart
  // from them.
  struct Written {
    std::uint32_t crc;
    std::uint64_t csize, usize;
  };

  // A generated entry's content after its local header; the CRC-32 and compressed size, known
  // only at the end, are patched into the header.
  static Written write_generated(FILE* f, const Item& it, std::uint64_t local_offset, std::uint64_t& offset) {
    std::string chunk;
    std::uint64_t done = 0;
    // Calling crc32 with a null buffer gives the starting value, which each chunk then continues.
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    Deflater deflater(it.method == 8);
    const std::uint64_t data_start = offset;
    while (done < it.generated_size) {
      chunk.clear();
      it.fill(done, chunk);
      // Cuts a generator that overshoots: with 100 bytes wanted and 96 done, a chunk of 10 is
      // reduced to 4.
      if (chunk.size() > it.generated_size - done) chunk.resize(it.generated_size - done);
      // An empty chunk would leave `done` unchanged and the loop would never end.
      if (chunk.empty()) throw std::runtime_error("generator produced nothing");
      crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size()));
      done += chunk.size();
      // `done` already includes this chunk, so the comparison is true exactly on the final piece
      // and closes the deflate stream.
      const std::string out = deflater.push(chunk, done == it.generated_size);
      put_bytes(f, out.data(), out.size(), offset);
    }
    // Measured from the running offset, as the compressed length is not known until the last piece
    // is out.
    const std::uint64_t csize = offset - data_start;
    Bytes patch;
    put32(patch, crc);
    put32(patch, static_cast<std::uint32_t>(csize));
    // The CRC field follows a 4-byte signature and five 2-byte fields, 4 + 10 = 14. The compressed
    // size comes straight after it, so one 8-byte write covers both.
    std::fseek(f, static_cast<long>(local_offset + 14), SEEK_SET);
    std::fwrite(patch.data(), 1, patch.size(), f);
    // Back to the end, or the next record would overwrite the entry's data. `offset` is untouched,
    // as patching adds no bytes.
    std::fseek(f, 0, SEEK_END);
    return {crc, csize, it.generated_size};
  }

  // Every appended byte goes through here, which keeps `offset` equal to the archive's length;
  // header offsets are taken from it. Empty writes are skipped, and a short write throws.
  static void put_bytes(FILE* f, const void* data, std::size_t size, std::uint64_t& offset) {
    if (size && std::fwrite(data, 1, size, f) != size) throw std::runtime_error("write failed");
    offset += size;
  }

  // Writes each entry as local header, content and optional descriptor while collecting its
  // directory record in `cd`, then appends the directory and end records. Only the directory is
  // held in memory for the whole run.
  void write_to(FILE* f) const {
    Bytes cd;
    std::uint64_t offset = 0;
    auto put = [&](const Bytes& b) { put_bytes(f, b.data(), b.size(), offset); };
    for (const Item& it : items_) {
      const bool generated = static_cast<bool>(it.fill);
      const Bytes comp = generated    ? Bytes{}
                         : it.payload ? *it.payload
                                      : compress(it.method, it.data, it.lzma_end_marker);
      // For a generated entry the CRC is a placeholder and the compressed size a guess until
      // write_generated returns the true values.
      Written w{generated ? 0
                : it.crc  ? *it.crc
                          : crc_of(it.data),
                generated ? it.generated_size : comp.size(), generated ? it.generated_size : it.data.size()};
      // Used for the directory, the descriptor and the ZIP64 fields; the plain local header below
      // takes the real size from `w`.
      const std::uint64_t usize = it.declared ? *it.declared : w.usize;
      const std::uint64_t local_offset = offset;
      // The descriptor and LZMA end-marker bits are added from the item's own settings, so callers
      // need not set them in `flags`.
      const std::uint16_t flags =
          it.flags | (it.descriptor ? 0x0008 : 0) | (it.method == 14 && it.lzma_end_marker ? 0x0002 : 0);
      const std::uint16_t version = it.zip64 ? 45 : 20;

      Bytes local;
      Bytes lextra;
      if (it.zip64) {
        put16(lextra, 1);
        // Two 8-byte sizes, uncompressed first; they are zero when a descriptor will carry them.
        put16(lextra, 16);
        put64(lextra, it.descriptor ? 0 : usize);
        put64(lextra, it.descriptor ? 0 : w.csize);
      }
      put32(local, 0x04034b50);
      put16(local, version);
      put16(local, flags);
      put16(local, it.method);
      put16(local, 0);
      put16(local, 0x21);
      put32(local, it.descriptor ? 0 : w.crc);
      // All ones means "see the ZIP64 field" and is tested before the descriptor case, which
      // writes zero.
      put32(local, it.zip64 ? 0xFFFFFFFFu : it.descriptor ? 0 : static_cast<std::uint32_t>(w.csize));
      put32(local, it.zip64 ? 0xFFFFFFFFu : it.descriptor ? 0 : static_cast<std::uint32_t>(w.usize));
      put16(local, static_cast<std::uint16_t>(it.name.size()));
      put16(local, static_cast<std::uint16_t>(lextra.size()));
      local.insert(local.end(), it.name.begin(), it.name.end());
      local.insert(local.end(), lextra.begin(), lextra.end());
      put(local);
      // Replaces `w`, so the descriptor and directory record below get the final CRC and size.
      if (generated) w = write_generated(f, it, local_offset, offset);
      else put(comp);
      if (it.descriptor) {
        Bytes d;
        put32(d, 0x08074b50);
        put32(d, w.crc);
        if (it.zip64) {
          put64(d, w.csize);
          put64(d, usize);
        } else {
          put32(d, static_cast<std::uint32_t>(w.csize));
          put32(d, static_cast<std::uint32_t>(usize));
        }
        put(d);
      }

      Bytes cextra;
      if (it.zip64) {
        put16(cextra, 1);
        // Uncompressed size, compressed size and header offset, 3 x 8 = 24 bytes, in the order the
        // format fixes.
        put16(cextra, 24);
        put64(cextra, usize);
        put64(cextra, w.csize);
        put64(cextra, local_offset);
      }
      put32(cd, 0x02014b50);
      put16(cd, 0x031E);
      put16(cd, version);
      put16(cd, flags);
      put16(cd, it.method);
      put16(cd, 0);
      // DOS date for 1 January 1980 (year 0, month 1, day 1), constant so that equal items give
      // equal archives.
      put16(cd, 0x21);
      put32(cd, w.crc);
      put32(cd, it.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(w.csize));
      put32(cd, it.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(usize));
      put16(cd, static_cast<std::uint16_t>(it.name.size()));
      put16(cd, static_cast<std::uint16_t>(cextra.size()));
      put16(cd, 0);
      put16(cd, 0);
      put16(cd, 0);
      // The upper half of the external attributes holds the Unix mode, here a regular file with
      // rw-r--r--; the 03 in the "made by" field above marks it as Unix.
      put32(cd, 0100644u << 16);
      put32(cd, it.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(local_offset));
      cd.insert(cd.end(), it.name.begin(), it.name.end());
      cd.insert(cd.end(), cextra.begin(), cextra.end());
    }
    // Must be read before the directory is written, because writing moves `offset` on.
    const std::uint64_t cd_offset = offset;
    put(cd);
    Bytes end;
    if (zip64_end_) {
      const std::uint64_t z64 = offset;
      put32(end, 0x06064b50);
      // Counts the bytes after this field: the 56-byte record less 12 gives 44.
      put64(end, 44);
      put16(end, 45);
      put16(end, 45);
      put32(end, 0);
      put32(end, 0);
      put64(end, items_.size());
      put64(end, items_.size());
      put64(end, cd.size());
      put64(end, cd_offset);
      put32(end, 0x07064b50);
      put32(end, 0);
      // Position of the ZIP64 record, noted before `end` was filled; the record is the first thing
      // in `end`, so the two match.
      put64(end, z64);
      put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // Filled with ones when ZIP64 is on, which tells readers to use the larger fields of the ZIP64
    // record.
    put16(end, zip64_end_ ? 0xFFFF : static_cast<std::uint16_t>(items_.size()));
    put16(end, zip64_end_ ? 0xFFFF : static_cast<std::uint16_t>(items_.size()));
    put32(end, zip64_end_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd.size()));
    put32(end, zip64_end_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_offset));
    put16(end, static_cast<std::uint16_t>(comment_.size()));
    end.insert(end.end(), comment_.begin(), comment_.end());
    put(end);
  }

  std::vector<Item> items_;
  bool zip64_end_ = false;
  std::string comment_;
};

// A file in the test's own temporary folder, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const Bytes& content, std::string suffix = ".zip") {
    static int counter = 0;
    const char* tmp = std::getenv("TEST_TMPDIR");
    // A non-empty TEST_TMPDIR wins over the system's temporary folder. Process id and counter keep
    // names apart between processes and between objects.
    path_ = (std::filesystem::path(tmp && *tmp ? tmp : std::filesystem::temp_directory_path().c_str()) /
             ("pubcore-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix))
                .string();
    write(content);
  }
  ~TempFile() {
    // Removal errors are dropped, since a destructor must not throw and the file may already be
    // gone.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // Each object owns its path; a copy would delete the file while the other still needs it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Truncates first, so shorter content leaves nothing of the old file behind.
  void write(const Bytes& content) const {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testzip
