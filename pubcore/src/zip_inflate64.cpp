// A small inflater for Deflate64 (zip method 9), which zlib does not decode. Deflate64 is deflate
// with a 64 KiB window, length code 285 carrying 16 extra bits, and distance codes 30 and 31.
// The whole output is kept in memory anyway, so it doubles as the window.
#include <cstdint>
#include <string>

#include "zip_internal.hpp"

namespace pubcore::zip::detail {

namespace {

// Decodes a deflate-family bit stream into a Sink, with a flag choosing between the Deflate64 and
// plain-deflate limits. Each block header picks a path: stored blocks copy bytes, while fixed and
// dynamic blocks obtain two Huffman tables and then share one symbol loop. Output goes through a
// single function that asks the Sink for room, and back-references read from what the Sink already
// holds. Running out of input sets a flag that nothing clears, so several reads may be made before
// it is tested.
constexpr int kMaxBits = 15;

const std::string kCorrupt = "invalid Zip archive: corrupt Deflate64 stream";
const std::string kTooLarge = "invalid Zip archive: entry is larger than its declared size";
const std::string kTruncated = "invalid Zip archive: unexpected end of compressed data";

struct Bits {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t pos = 0;
  std::uint64_t buf = 0;
  int cnt = 0;
  bool eof = false;
  // Up to 16 bits, least significant first; sets `eof` and yields 0 when input runs out.
  std::uint32_t get(int k) {
    // Bytes are loaded only while bits are lacking, so fewer than 8 stay buffered after a
    // successful read and the buffer never needs more than 7 + 16 = 23 bits. A request for 0 bits
    // loads nothing and yields 0.
    while (cnt < k) {
      if (pos >= n) {
        eof = true;
        return 0;
      }
      buf |= static_cast<std::uint64_t>(p[pos++]) << cnt;
      cnt += 8;
    }
    std::uint32_t v = static_cast<std::uint32_t>(buf & ((1u << k) - 1));
    buf >>= k;
    cnt -= k;
    return v;
  }
};

// No code words are stored. `count` holds the number of codes per length and `symbol` the symbols
// ordered by length, then by value, which is enough to recompute canonical codes while decoding.
struct Huffman {
  short count[kMaxBits + 1];
  short symbol[320];
};

// Canonical code from code lengths; false when the lengths over-subscribe the code space.
bool build(Huffman& h, const short* length, int n) {
  for (int len = 0; len <= kMaxBits; ++len) h.count[len] = 0;
  for (int s = 0; s < n; ++s) h.count[length[s]]++;
  // Code words still free at the current length: doubled for each extra bit, less those assigned.
  // Three codes of length 1 give 2 - 3 = -1 and are refused. A positive remainder is accepted, and
  // an unassigned pattern then makes decode return -2.
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;
  }
  short offs[kMaxBits + 1];
  // Start of each length's group in `symbol`; length 0 means unused and gets no slot. Lengths 2,
  // 1, 2 for symbols 0, 1, 2 give offsets 0 and 1, so `symbol` becomes 1, 0, 2.
  offs[1] = 0;
  for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = static_cast<short>(offs[len] + h.count[len]);
  for (int s = 0; s < n; ++s)
    if (length[s] != 0) h.symbol[offs[length[s]]++] = static_cast<short>(s);
  return true;
}

// -1: input ended, -2: no such code.
int decode(Bits& b, const Huffman& h) {
  // `first` is the lowest code of the current length and `index` the position of its symbol. With
  // the table 1, 0, 2 from above, the bits 1, 1 miss at length 1 (1 - 1 is not below 0), then give
  // code 3 against first 2 and index 1, hence symbol[2] = 2.
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    code |= static_cast<int>(b.get(1));
    if (b.eof) return -1;
    int count = h.count[len];
    if (code - count < first) return h.symbol[index + (code - first)];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return -2;
}

// Indexed by symbol minus 257, with the extra bits added to the base: symbol 265 has base 11 and
// one extra bit, so it covers 11 and 12. The last entry applies in plain mode only.
const std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                     49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

class Inflater {
 public:
  Inflater(const std::uint8_t* in, std::size_t len, Sink& sink, bool wide) : bits_{in, len}, sink_(sink), wide_(wide) {}

  Result<void> run() {
    bool last = false;
    do {
      last = bits_.get(1) != 0;
      std::uint32_t type = bits_.get(2);
      if (bits_.eof) return fail(kTruncated);
      Result<void> r;
      if (type == 0) r = stored();
      else if (type == 1) r = fixed();
      else if (type == 2) r = dynamic();
      else return fail(kCorrupt);
      if (!r) return r;
    } while (!last);
    return {};
  }

 private:
  Bits bits_;
  Sink& sink_;
  bool wide_;

  bool put(std::uint8_t byte) {
    // Room is requested only when `out` is full to its current size. Getting the scratch byte back
    // means the declared size is reached and this byte is one too many.
    if (sink_.used == sink_.out.size()) {
      std::size_t avail;
      if (sink_.space(avail) == &sink_.overflow) return false;
    }
    sink_.out[sink_.used++] = byte;
    return true;
  }

  Result<void> stored() {
    // A stored block starts on a byte boundary, so the rest of the partly read byte is dropped
    // before the lengths are read.
    bits_.buf >>= bits_.cnt & 7;
    bits_.cnt -= bits_.cnt & 7;
    std::uint32_t len = bits_.get(16), nlen = bits_.get(16);
    if (bits_.eof) return fail(kTruncated);
    // The second field must be the complement of the first: length 5 needs 0xFFFA.
    if (len != (~nlen & 0xFFFF)) return fail(kCorrupt);
    while (len-- > 0) {
      std::uint32_t byte = bits_.get(8);
      if (bits_.eof) return fail(kTruncated);
      if (!put(static_cast<std::uint8_t>(byte))) return fail(kTooLarge);
    }
    return {};
  }

  Result<void> codes(const Huffman& lit, const Huffman& dist) {
    const int ndist = wide_ ? 32 : 30;
    for (;;) {
      int sym = decode(bits_, lit);
      if (sym == -1) return fail(kTruncated);
      if (sym < 0) return fail(kCorrupt);
      if (sym < 256) {
        if (!put(static_cast<std::uint8_t>(sym))) return fail(kTooLarge);
        continue;
      }
      if (sym == 256) return {};
      sym -= 257;
      // Symbols 286 and 287 have codes in the fixed table but no length assigned, and would index
      // past the length tables.
      if (sym >= 29) return fail(kCorrupt);
      std::uint32_t len;
      // In wide mode this symbol reaches lengths from 3 to 65538. If the extra bits run out here,
      // the flag stays set and the next decode returns -1.
      if (sym == 28 && wide_) len = 3 + bits_.get(16);
      else len = kLenBase[sym] + bits_.get(kLenExtra[sym]);
      int dsym = decode(bits_, dist);
      if (dsym == -1) return fail(kTruncated);
      if (dsym < 0 || dsym >= ndist) return fail(kCorrupt);
      std::uint32_t d = kDistBase[dsym] + bits_.get(kDistExtra[dsym]);
      if (bits_.eof) return fail(kTruncated);
      // A distance may not reach back before the first output byte.
      if (d > sink_.used) return fail(kCorrupt);
      while (len-- > 0) {
        // Copying byte by byte lets source and target overlap: distance 1 and length 5 repeat the
        // last byte five times. The byte is read out first because `put` may make the Sink
        // reallocate `out`.
        std::uint8_t byte = sink_.out[sink_.used - d];
        if (!put(byte)) return fail(kTooLarge);
      }
    }
  }

  Result<void> fixed() {
    // Built once and shared by later calls. All 32 distance codes are included in either mode;
    // `codes` rejects 30 and 31 when not wide.
    static const auto tables = [] {
      std::pair<Huffman, Huffman> t;
      short lengths[288];
      int s = 0;
      for (; s < 144; ++s) lengths[s] = 8;
      for (; s < 256; ++s) lengths[s] = 9;
      for (; s < 280; ++s) lengths[s] = 7;
      for (; s < 288; ++s) lengths[s] = 8;
      build(t.first, lengths, 288);
      for (s = 0; s < 32; ++s) lengths[s] = 5;
      build(t.second, lengths, 32);
      return t;
    }();
    return codes(tables.first, tables.second);
  }

  Result<void> dynamic() {
    static const std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int nlen = static_cast<int>(bits_.get(5)) + 257;
    int ndist = static_cast<int>(bits_.get(5)) + 1;
    int ncode = static_cast<int>(bits_.get(4)) + 4;
    if (bits_.eof) return fail(kTruncated);
    if (nlen > 286 || ndist > (wide_ ? 32 : 30)) return fail(kCorrupt);
    // Holds the code-length code first, then up to 286 + 32 = 318 real lengths that overwrite it.
    // Zero-filling matters because fewer than 19 entries may be sent.
    short lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[order[i]] = static_cast<short>(bits_.get(3));
    if (bits_.eof) return fail(kTruncated);
    Huffman lencode, distcode;
    if (!build(lencode, lengths, 19)) return fail(kCorrupt);
    int i = 0;
    // Literal and distance lengths form one sequence, so a repeat may run from one table into the
    // other.
    while (i < nlen + ndist) {
      int sym = decode(bits_, lencode);
      if (sym == -1) return fail(kTruncated);
      if (sym < 0) return fail(kCorrupt);
      if (sym < 16) {
        lengths[i++] = static_cast<short>(sym);
        continue;
      }
      short value = 0;
      int repeat;
      if (sym == 16) {
        if (i == 0) return fail(kCorrupt);
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(bits_.get(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(bits_.get(3));
      } else {
        repeat = 11 + static_cast<int>(bits_.get(7));
      }
      if (bits_.eof) return fail(kTruncated);
      // Checked before writing, as a repeat can add up to 138 entries.
      if (i + repeat > nlen + ndist) return fail(kCorrupt);
      while (repeat-- > 0) lengths[i++] = value;
    }
    // Without a code for symbol 256 the block could never end normally.
    if (lengths[256] == 0) return fail(kCorrupt);
    if (!build(lencode, lengths, nlen)) return fail(kCorrupt);
    if (!build(distcode, lengths + nlen, ndist)) return fail(kCorrupt);
    return codes(lencode, distcode);
  }
};

}  // namespace

Result<void> inflate64(const std::uint8_t* in, std::size_t len, Sink& sink) {
  return Inflater(in, len, sink, true).run();
}

Result<void> inflate_plain(const std::uint8_t* in, std::size_t len, Sink& sink) {
  return Inflater(in, len, sink, false).run();
}

}  // namespace pubcore::zip::detail
