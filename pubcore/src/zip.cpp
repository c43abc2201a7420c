// Zip container reader. The central directory is the only source of truth for names, sizes and
// checksums (local headers may carry zeros when a data descriptor follows), and every entry's
// output is bounded by its declared size so a forged header cannot make us allocate freely.
#include "pubcore/zip.hpp"

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>

#include "pubcore/text.hpp"
#include "zip_internal.hpp"

namespace pubcore::zip {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kInputChunk = 256 * 1024;
// Up-front reservation for an entry whose method gives no bound on its expansion; larger ones
// grow as their data actually arrives.
constexpr std::size_t kReserveCap = 16u << 20;
// Deflate cannot expand its input more than about 1032 times; a declared size beyond that is a
// lie that the read will expose, so it is never reserved.
constexpr std::uint64_t kDeflateMaxRatio = 1032;
// Output is made available to a decoder this much at a time inside the reserved capacity, so the
// zero fill and the CRC pass touch bytes that are about to be, or were just, written.
constexpr std::size_t kGrowStep = 256 * 1024;
// Outputs this large are backed by huge pages where the system allows it.
constexpr std::size_t kHugeFrom = 8u << 20;
constexpr std::uintptr_t kHugePage = 2u << 20;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

std::string invalid(std::string_view what) { return "invalid Zip archive: " + std::string(what); }

// Code page 437, the encoding of names stored without the UTF-8 flag, upper half.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x25A0, 0x00A0};

// A name without the UTF-8 flag is code page 437 by the format's rules. Many writers store UTF-8
// without setting the flag, so a name that already is valid UTF-8 is kept byte for byte; only a
// name that cannot be UTF-8 is translated. A flagged name is always kept exactly.
bool is_ascii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

std::string decode_name(std::string_view raw, std::uint16_t flags) {
  if ((flags & 0x0800) || is_ascii(raw) || text::is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    if (c < 0x80) out += static_cast<char>(c);
    else text::append_utf8(out, kCp437High[c - 0x80]);
  }
  return out;
}

Result<void> pread_exact(int fd, std::uint8_t* buf, std::size_t len, std::uint64_t off) {
  while (len > 0) {
    ssize_t n = ::pread(fd, buf, len, static_cast<off_t>(off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) return fail(invalid("unexpected end of file"));
    buf += n;
    len -= static_cast<std::size_t>(n);
    off += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

struct Archive::Impl {
  int fd = -1;
  std::uint64_t file_size = 0;
  Bytes cd;                          // the central directory as stored
  std::vector<std::size_t> records;  // offset of each record in `cd`
  // Built on demand; an archive is used from one thread at a time.
  mutable std::vector<Entry> entries;
  mutable bool entries_built = false;
  mutable std::deque<std::pair<std::size_t, Entry>> looked_up;  // stable addresses for find()
  Result<std::size_t> parse_record(std::size_t pos, Entry* out) const;
  std::string_view raw_name(std::size_t pos) const;
  const std::vector<Entry>& all_entries() const;
  const Entry* find(std::string_view name) const;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
  Result<void> read_directory();
  Result<std::uint64_t> data_start(const Entry& e);
  Result<std::uint64_t> open_entry(const Entry& e);
  Result<Bytes> read(const Entry& e);
};

Result<void> Archive::Impl::read_directory() {
  if (file_size < kEndSize) return fail(invalid("could not find central directory end"));
  // The end record sits at the very end unless a comment follows it: look at a small tail
  // first and only then at the largest span a comment allows.
  std::vector<std::uint8_t> tail;
  std::size_t tail_len = 0, end_pos = 0;
  std::uint64_t tail_off = 0;
  for (std::uint64_t span : {std::uint64_t{4096}, std::uint64_t{kEndSize + 0xFFFF}}) {
    tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, span));
    tail_off = file_size - tail_len;
    tail.resize(tail_len);
    if (auto r = pread_exact(fd, tail.data(), tail_len, tail_off); !r) return r;
    end_pos = tail_len;
    for (std::size_t i = tail_len - kEndSize + 1; i-- > 0;) {
      if (le32(&tail[i]) == kEndSig && i + kEndSize + le16(&tail[i + 20]) <= tail_len) {
        end_pos = i;
        break;
      }
    }
    if (end_pos != tail_len || tail_len == file_size) break;
  }
  if (end_pos == tail_len) return fail(invalid("could not find central directory end"));
  const std::uint8_t* end = &tail[end_pos];
  std::uint64_t end_abs = tail_off + end_pos;
  std::uint32_t disk = le16(end + 4), cd_disk = le16(end + 6);
  std::uint64_t count = le16(end + 10);
  std::uint64_t cd_size = le32(end + 12);
  std::uint64_t cd_offset = le32(end + 16);
  std::uint64_t cd_limit = end_abs;  // the directory must end before its end record

  if (end_abs >= 20) {
    std::uint8_t loc[20];
    if (auto r = pread_exact(fd, loc, sizeof loc, end_abs - 20); !r) return r;
    if (le32(loc) == kZip64LocatorSig) {
      std::uint64_t z64_off = le64(loc + 8);
      std::uint8_t rec[56];
      if (z64_off > end_abs - 20 || end_abs - 20 - z64_off < sizeof rec)
        return fail(invalid("ZIP64 end record out of bounds"));
      if (auto r = pread_exact(fd, rec, sizeof rec, z64_off); !r) return r;
      if (le32(rec) != kZip64EndSig) return fail(invalid("invalid ZIP64 end record"));
      disk = le32(rec + 16);
      cd_disk = le32(rec + 20);
      count = le64(rec + 32);
      cd_size = le64(rec + 40);
      cd_offset = le64(rec + 48);
      cd_limit = z64_off;
    }
  }
  if (disk != 0 || cd_disk != 0) return fail("unsupported Zip archive: multi-disk archives are not supported");
  if (cd_offset > cd_limit || cd_size > cd_limit - cd_offset) return fail(invalid("central directory out of bounds"));
  if (count > cd_size / kCentralSize) return fail(invalid("entry count does not fit the central directory"));

  cd.resize(static_cast<std::size_t>(cd_size));
  if (auto r = pread_exact(fd, cd.data(), cd.size(), cd_offset); !r) return r;

  // Every record is checked now, so that a broken directory fails the opening; the entries
  // themselves are only built when asked for (most opens look up a single name).
  records.clear();
  records.reserve(static_cast<std::size_t>(count));
  std::size_t pos = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    auto len = parse_record(pos, nullptr);
    if (!len) return fail(len.error());
    records.push_back(pos);
    pos += *len;
  }
  return {};
}

// Checks the record at `pos`; fills `out` (when given) and returns the record's length.
Result<std::size_t> Archive::Impl::parse_record(std::size_t pos, Entry* out) const {
  if (cd.size() - pos < kCentralSize || le32(&cd[pos]) != kCentralSig)
    return fail(invalid("invalid central directory header"));
  const std::uint8_t* h = &cd[pos];
  std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
  if (cd.size() - pos - kCentralSize < name_len + extra_len + comment_len)
    return fail(invalid("central directory header out of bounds"));
  Entry e;
  e.flags = le16(h + 8);
  e.method = le16(h + 10);
  e.crc32 = le32(h + 16);
  e.compressed_size = le32(h + 20);
  e.uncompressed_size = le32(h + 24);
  e.local_header_offset = le32(h + 42);

  // ZIP64 extended information: present fields follow in fixed order, only for the values that
  // are saturated in the fixed-size header.
  const std::uint8_t* x = h + kCentralSize + name_len;
  std::size_t xi = 0;
  while (extra_len - xi >= 4) {
    std::uint16_t id = le16(x + xi), size = le16(x + xi + 2);
    if (extra_len - xi - 4 < size) break;
    if (id == 0x0001) {
      const std::uint8_t* f = x + xi + 4;
      std::size_t left = size;
      auto take = [&](std::uint64_t& v) -> bool {
        if (v != 0xFFFFFFFFu) return true;
        if (left < 8) return false;
        v = le64(f);
        f += 8;
        left -= 8;
        return true;
      };
      if (!take(e.uncompressed_size) || !take(e.compressed_size) || !take(e.local_header_offset))
        return fail(invalid("truncated ZIP64 extra field"));
    }
    xi += 4 + size;
  }
  if (out) {
    e.name = decode_name(raw_name(pos), e.flags);
    *out = std::move(e);
  }
  return kCentralSize + name_len + extra_len + comment_len;
}

std::string_view Archive::Impl::raw_name(std::size_t pos) const {
  return std::string_view(reinterpret_cast<const char*>(&cd[pos + kCentralSize]), le16(&cd[pos + 28]));
}

const std::vector<Entry>& Archive::Impl::all_entries() const {
  if (!entries_built) {
    entries.clear();
    entries.reserve(records.size());
    for (std::size_t pos : records) {
      Entry e;
      (void)parse_record(pos, &e);  // checked when the archive was opened
      entries.push_back(std::move(e));
    }
    entries_built = true;
  }
  return entries;
}

const Entry* Archive::Impl::find(std::string_view name) const {
  if (entries_built) {
    for (const Entry& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  for (std::size_t pos : records) {
    std::string_view raw = raw_name(pos);
    bool match;
    if (raw.size() == name.size() && raw == name) {
      // The same bytes are the same name unless the name gets translated from code page 437.
      match = (le16(&cd[pos + 8]) & 0x0800) || is_ascii(raw) || text::is_valid_utf8(raw);
    } else if (is_ascii(raw) || (le16(&cd[pos + 8]) & 0x0800)) {
      match = false;
    } else {
      match = decode_name(raw, le16(&cd[pos + 8])) == name;
    }
    if (!match) continue;
    for (const auto& [at, e] : looked_up)
      if (at == pos) return &e;
    Entry e;
    (void)parse_record(pos, &e);
    looked_up.emplace_back(pos, std::move(e));
    return &looked_up.back().second;
  }
  return nullptr;
}

Result<std::uint64_t> Archive::Impl::data_start(const Entry& e) {
  std::uint8_t h[kLocalSize];
  if (e.local_header_offset > file_size || file_size - e.local_header_offset < kLocalSize)
    return fail(invalid("local file header out of bounds"));
  if (auto r = pread_exact(fd, h, sizeof h, e.local_header_offset); !r) return fail(r.error());
  if (le32(h) != kLocalSig) return fail(invalid("invalid local file header"));
  std::uint64_t start = e.local_header_offset + kLocalSize + le16(h + 26) + le16(h + 28);
  if (start > file_size || file_size - start < e.compressed_size) return fail(invalid("entry data out of bounds"));
  return start;
}

// ---- decompression ----

namespace detail {

std::uint8_t* Sink::space(std::size_t& avail) {
  if (used == out.size()) {
    if (used >= limit) {
      avail = 1;
      return &overflow;
    }
    std::uint64_t want =
        out.capacity() > out.size()
            ? std::min<std::uint64_t>(out.capacity(), static_cast<std::uint64_t>(out.size()) + kGrowStep)
            : std::max<std::uint64_t>(static_cast<std::uint64_t>(out.size()) * 2, 64 * 1024);
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, want)));
  }
  avail = out.size() - used;
  return out.data() + used;
}

void Sink::fold_crc() {
  while (checked < used) {
    std::size_t n = std::min<std::size_t>(used - checked, 1u << 30);
    crc = static_cast<std::uint32_t>(::crc32(crc, out.data() + checked, static_cast<uInt>(n)));
    checked += n;
  }
}

}  // namespace detail

namespace {

using detail::Sink;

// One call of a streaming decoder: consumes some input, produces some output.
struct Step {
  std::size_t in_used = 0;
  std::size_t out_made = 0;
  bool end = false;
  std::string error;
};
using Stepper = std::function<Step(const std::uint8_t* in, std::size_t in_len, bool in_final, std::uint8_t* out,
                                   std::size_t out_len)>;

const std::string kTooLarge = "invalid Zip archive: entry is larger than its declared size";
const std::string kTruncated = "invalid Zip archive: unexpected end of compressed data";

// Drives a decoder over the entry's compressed bytes. `open_ended` admits streams that stop
// without an end marker once the declared size is reached (LZMA may be written that way).
Result<void> drive(int fd, std::uint64_t pos, std::uint64_t csize, Sink& sink, const Stepper& step,
                   bool open_ended = false) {
  std::vector<std::uint8_t> in(static_cast<std::size_t>(std::min<std::uint64_t>(csize, kInputChunk)));
  std::size_t in_pos = 0, in_len = 0;
  std::uint64_t remaining = csize;
  for (;;) {
    if (in_pos == in_len && remaining > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, in.size()));
      if (auto r = pread_exact(fd, in.data(), n, pos); !r) return r;
      pos += n;
      remaining -= n;
      in_pos = 0;
      in_len = n;
    }
    bool final = remaining == 0;
    std::size_t avail = 0;
    std::uint8_t* dst = sink.space(avail);
    bool at_limit = dst == &sink.overflow;
    Step s = step(in.data() + in_pos, in_len - in_pos, final, dst, avail);
    if (!s.error.empty()) return fail(s.error);
    in_pos += s.in_used;
    if (at_limit && s.out_made > 0) return fail(kTooLarge);
    if (!at_limit) sink.used += s.out_made;
    sink.fold_crc();
    if (s.end) return {};
    if (s.in_used == 0 && s.out_made == 0) {
      bool input_done = final && in_pos == in_len;
      if (input_done && open_ended && sink.used == sink.limit) return {};
      if (input_done) return fail(kTruncated);
      if (at_limit) return fail(kTooLarge);
      return fail("invalid Zip archive: decompression made no progress");
    }
  }
}

Result<void> read_stored(int fd, std::uint64_t pos, const Entry& e, Sink& sink) {
  if (e.compressed_size != e.uncompressed_size) return fail(invalid("stored entry sizes differ"));
  // In steps, so the checksum reads each part while it is still in cache.
  while (sink.used < e.uncompressed_size) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.uncompressed_size - sink.used, kInputChunk));
    sink.out.resize(sink.used + n);
    if (auto r = pread_exact(fd, sink.out.data() + sink.used, n, pos); !r) return r;
    pos += n;
    sink.used += n;
    sink.fold_crc();
  }
  return {};
}

Result<void> read_deflate(int fd, std::uint64_t pos, const Entry& e, Sink& sink) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("zlib initialisation failed");
  struct Guard {
    z_stream* z;
    ~Guard() { inflateEnd(z); }
  } guard{&z};
  return drive(fd, pos, e.compressed_size, sink,
               [&](const std::uint8_t* in, std::size_t in_len, bool, std::uint8_t* out, std::size_t out_len) {
                 Step s;
                 z.next_in = const_cast<Bytef*>(in);
                 z.avail_in = static_cast<uInt>(std::min<std::size_t>(in_len, UINT32_MAX));
                 z.next_out = out;
                 z.avail_out = static_cast<uInt>(std::min<std::size_t>(out_len, UINT32_MAX));
                 uInt ai = z.avail_in, ao = z.avail_out;
                 int rc = inflate(&z, Z_NO_FLUSH);
                 s.in_used = ai - z.avail_in;
                 s.out_made = ao - z.avail_out;
                 if (rc == Z_STREAM_END) s.end = true;
                 else if (rc != Z_OK && rc != Z_BUF_ERROR)
                   s.error = "invalid Zip archive: corrupt deflate stream" +
                             (z.msg ? std::string(": ") + z.msg : std::string());
                 return s;
               });
}

Result<void> read_bzip2(int fd, std::uint64_t pos, const Entry& e, Sink& sink) {
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return fail("bzip2 initialisation failed");
  struct Guard {
    bz_stream* b;
    ~Guard() { BZ2_bzDecompressEnd(b); }
  } guard{&b};
  return drive(fd, pos, e.compressed_size, sink,
               [&](const std::uint8_t* in, std::size_t in_len, bool, std::uint8_t* out, std::size_t out_len) {
                 Step s;
                 b.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
                 b.avail_in = static_cast<unsigned>(std::min<std::size_t>(in_len, UINT32_MAX));
                 b.next_out = reinterpret_cast<char*>(out);
                 b.avail_out = static_cast<unsigned>(std::min<std::size_t>(out_len, UINT32_MAX));
                 unsigned ai = b.avail_in, ao = b.avail_out;
                 int rc = BZ2_bzDecompress(&b);
                 s.in_used = ai - b.avail_in;
                 s.out_made = ao - b.avail_out;
                 if (rc == BZ_STREAM_END) s.end = true;
                 else if (rc != BZ_OK) s.error = "invalid Zip archive: corrupt bzip2 stream";
                 return s;
               });
}

Stepper lzma_stepper(lzma_stream& l) {
  return [&l](const std::uint8_t* in, std::size_t in_len, bool final, std::uint8_t* out, std::size_t out_len) {
    Step s;
    l.next_in = in;
    l.avail_in = in_len;
    l.next_out = out;
    l.avail_out = out_len;
    lzma_ret rc = lzma_code(&l, final ? LZMA_FINISH : LZMA_RUN);
    s.in_used = in_len - l.avail_in;
    s.out_made = out_len - l.avail_out;
    if (rc == LZMA_STREAM_END) s.end = true;
    else if (rc == LZMA_BUF_ERROR) {
      // no progress possible: the driver decides whether that is a truncation
    } else if (rc != LZMA_OK) {
      s.error = rc == LZMA_MEMLIMIT_ERROR ? "invalid Zip archive: xz stream needs too much memory"
                                          : "invalid Zip archive: corrupt LZMA stream";
    }
    return s;
  };
}

struct LzmaGuard {
  lzma_stream* l;
  ~LzmaGuard() { lzma_end(l); }
};

Result<void> read_lzma(int fd, std::uint64_t pos, const Entry& e, Sink& sink) {
  // Method 14: a 4-byte version/size prefix, the 5 LZMA property bytes, then a raw LZMA1 stream.
  std::uint8_t head[9];
  if (e.compressed_size < sizeof head) return fail(kTruncated);
  if (auto r = pread_exact(fd, head, sizeof head, pos); !r) return r;
  if (le16(head + 2) != 5) return fail("invalid Zip archive: bad LZMA properties");
  lzma_filter filters[2]{};
  filters[0].id = LZMA_FILTER_LZMA1;
  filters[1].id = LZMA_VLI_UNKNOWN;
  if (lzma_properties_decode(&filters[0], nullptr, head + 4, 5) != LZMA_OK)
    return fail("invalid Zip archive: bad LZMA properties");
  lzma_stream l = LZMA_STREAM_INIT;
  lzma_ret rc = lzma_raw_decoder(&l, filters);
  free(filters[0].options);
  if (rc != LZMA_OK) return fail("invalid Zip archive: bad LZMA properties");
  LzmaGuard guard{&l};
  return drive(fd, pos + sizeof head, e.compressed_size - sizeof head, sink, lzma_stepper(l), true);
}

Result<void> read_xz(int fd, std::uint64_t pos, const Entry& e, Sink& sink) {
  lzma_stream l = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&l, 512u << 20, 0) != LZMA_OK) return fail("xz initialisation failed");
  LzmaGuard guard{&l};
  return drive(fd, pos, e.compressed_size, sink, lzma_stepper(l));
}

Result<void> read_zstd(int fd, std::uint64_t pos, const Entry& e, Sink& sink) {
  ZSTD_DStream* d = ZSTD_createDStream();
  if (!d) return fail("zstd initialisation failed");
  struct Guard {
    ZSTD_DStream* d;
    ~Guard() { ZSTD_freeDStream(d); }
  } guard{d};
  ZSTD_initDStream(d);
  return drive(fd, pos, e.compressed_size, sink,
               [&](const std::uint8_t* in, std::size_t in_len, bool final, std::uint8_t* out, std::size_t out_len) {
                 Step s;
                 ZSTD_inBuffer ib{in, in_len, 0};
                 ZSTD_outBuffer ob{out, out_len, 0};
                 std::size_t rc = ZSTD_decompressStream(d, &ob, &ib);
                 if (ZSTD_isError(rc)) {
                   s.error = std::string("invalid Zip archive: corrupt zstd stream: ") + ZSTD_getErrorName(rc);
                   return s;
                 }
                 s.in_used = ib.pos;
                 s.out_made = ob.pos;
                 // A finished and flushed frame with nothing left to read ends the entry; more frames may
                 // follow otherwise.
                 if (rc == 0 && final && ib.pos == ib.size) s.end = true;
                 return s;
               });
}

Result<void> read_whole_input(int fd, std::uint64_t pos, const Entry& e, Bytes& in) {
  in.resize(static_cast<std::size_t>(e.compressed_size));
  return pread_exact(fd, in.data(), in.size(), pos);
}

}  // namespace

// ---- Archive ----

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (impl->fd < 0) return fail(std::strerror(errno));
  struct stat st{};
  if (::fstat(impl->fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : invalid("not a regular file"));
  impl->file_size = static_cast<std::uint64_t>(st.st_size);
  try {
    if (auto r = impl->read_directory(); !r) return fail(r.error());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  return Archive(std::move(impl));
}

const std::vector<Entry>& Archive::entries() const { return impl_->all_entries(); }

const Entry* Archive::find(std::string_view name) const { return impl_->find(name); }

Result<Bytes> Archive::read(std::string_view name) {
  const Entry* e = find(name);
  if (!e) return fail(kNotFound);
  return read(*e);
}

namespace {

bool method_supported(std::uint16_t m) {
  return m == 0 || m == 8 || m == 9 || m == 12 || m == 14 || m == 93 || m == 95 || m == 98;
}

// The capacity to reserve for an entry's output: its declared size where the method bounds how
// far the compressed bytes can expand, else the old fixed cap (the buffer then grows).
std::uint64_t reservation(const Entry& e) {
  switch (e.method) {
    case 0:
      return e.uncompressed_size;
    case 8:
      return std::min(e.uncompressed_size, e.compressed_size * kDeflateMaxRatio + 1024);
    default:
      return std::min<std::uint64_t>(e.uncompressed_size, kReserveCap);
  }
}

}  // namespace

Result<std::uint64_t> Archive::Impl::open_entry(const Entry& e) {
  if (e.flags & 0x0001) return fail("unsupported Zip archive: encrypted entries are not supported");
  if (!method_supported(e.method))
    return fail("unsupported Zip archive: compression method " + std::to_string(e.method) + " not supported");
  if (e.uncompressed_size > kMaxEntrySize) return fail("unsupported Zip archive: entry is larger than the 4 GiB limit");
  return data_start(e);
}

Result<void> Archive::check(const Entry& e) {
  auto start = impl_->open_entry(e);
  if (!start) return fail(start.error());
  return {};
}

Result<Bytes> Archive::read(const Entry& e) {
  try {
    return impl_->read(e);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::length_error&) {
    return fail("out of memory");
  }
}

Result<Bytes> Archive::Impl::read(const Entry& e) {
  auto start = open_entry(e);
  if (!start) return fail(start.error());
  Bytes out;
  Sink sink{out, e.uncompressed_size};
  // Sized once: the buffer returned is the one the decoder writes into. Reserving commits no
  // memory; pages become resident only as output arrives, so a forged size costs nothing real.
  out.reserve(static_cast<std::size_t>(reservation(e)));
  // A large output is written once from start to end: asking for huge pages over it takes one
  // fault per 2 MiB instead of one per 4 KiB, most of a big read's cost in fresh memory.
#ifdef MADV_HUGEPAGE  // a Linux hint; elsewhere the read simply takes the small faults
  if (out.capacity() >= kHugeFrom) {
    auto begin = (reinterpret_cast<std::uintptr_t>(out.data()) + kHugePage - 1) & ~(kHugePage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(out.data()) + out.capacity()) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
  Result<void> r;
  switch (e.method) {
    case 0:
      r = read_stored(fd, *start, e, sink);
      break;
    case 8:
      r = read_deflate(fd, *start, e, sink);
      break;
    case 9: {
      Bytes in;
      r = read_whole_input(fd, *start, e, in);
      if (r) r = detail::inflate64(in.data(), in.size(), sink);
      break;
    }
    case 12:
      r = read_bzip2(fd, *start, e, sink);
      break;
    case 14:
      r = read_lzma(fd, *start, e, sink);
      break;
    case 93:
      r = read_zstd(fd, *start, e, sink);
      break;
    case 95:
      r = read_xz(fd, *start, e, sink);
      break;
    case 98: {
      Bytes in;
      r = read_whole_input(fd, *start, e, in);
      if (r) r = detail::unppmd(in, e, sink);
      break;
    }
    default:
      return fail("unsupported Zip archive: compression method " + std::to_string(e.method) + " not supported");
  }
  if (!r) return fail(r.error());
  if (sink.used != e.uncompressed_size) return fail(invalid("entry is smaller than its declared size"));
  out.resize(sink.used);
  sink.fold_crc();
  if (sink.crc != e.crc32) return fail(invalid("invalid checksum"));
  return out;
}

Result<Bytes> Archive::read_stored_range(const Entry& e, std::uint64_t offset, std::uint64_t length) {
  if (e.method != 0) return fail("unsupported Zip archive: ranges can be read only from stored entries");
  if (e.flags & 0x0001) return fail("unsupported Zip archive: encrypted entries are not supported");
  if (e.compressed_size != e.uncompressed_size) return fail(invalid("stored entry sizes differ"));
  if (offset > e.uncompressed_size) return fail(invalid("range starts past the end of the entry"));
  length = std::min(length, e.uncompressed_size - offset);
  if (length > kMaxEntrySize) return fail("unsupported Zip archive: entry is larger than the 4 GiB limit");
  auto start = impl_->open_entry(e);
  if (!start) return fail(start.error());
  Bytes out(static_cast<std::size_t>(length));
  if (auto r = pread_exact(impl_->fd, out.data(), out.size(), *start + offset); !r) return fail(r.error());
  return out;
}

}  // namespace pubcore::zip
