// Taking the internal subset out of a document's prolog. The prolog is read in code units (one
// byte, or two for UTF-16), since every character that matters there is ASCII.
#include "pubcore/doctype.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace pubcore::doctype {

namespace {

constexpr const char* kUnreadable = "문서 앞부분(DTD)을 끝까지 읽을 수 없어 보여 주지 않습니다";
constexpr const char* kUnsupportedEncoding = "문서의 문자 인코딩(UTF-32, EBCDIC)은 보여 주지 않습니다";

enum class Width { Byte, Utf16Le, Utf16Be };

// The document read as code units, from `start` (past a byte order mark).
class Units {
 public:
  Units(const Bytes& bytes, Width width, std::size_t start) : bytes_(bytes), width_(width), start_(start) {}
  std::size_t count() const { return (bytes_.size() - start_) / step(); }
  // The unit at `i`; anything past the end reads as 0.
  char32_t at(std::size_t i) const {
    if (i >= count()) return 0;
    const std::size_t b = start_ + i * step();
    if (width_ == Width::Byte) return bytes_[b];
    if (width_ == Width::Utf16Le) return bytes_[b] | (char32_t{bytes_[b + 1]} << 8);
    return (char32_t{bytes_[b]} << 8) | bytes_[b + 1];
  }
  bool has(std::size_t i, std::string_view ascii) const {
    for (std::size_t k = 0; k < ascii.size(); ++k)
      if (at(i + k) != static_cast<unsigned char>(ascii[k])) return false;
    return true;
  }
  // The position after the first `ascii` at or after `i`, or nothing.
  std::optional<std::size_t> after(std::size_t i, std::string_view ascii) const {
    for (; i + ascii.size() <= count(); ++i)
      if (has(i, ascii)) return i + ascii.size();
    return std::nullopt;
  }
  std::size_t byte_offset(std::size_t i) const { return start_ + i * step(); }

 private:
  std::size_t step() const { return width_ == Width::Byte ? 1 : 2; }
  const Bytes& bytes_;
  Width width_;
  std::size_t start_;
};

bool starts(const Bytes& b, std::initializer_list<std::uint8_t> head) {
  if (b.size() < head.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t v : head)
    if (b[i++] != v) return false;
  return true;
}

// The code units the document is written in, as an XML parser detects them: a byte order mark,
// or the zero bytes of UTF-16 around the first ASCII character; bytes otherwise.
Units units_of(const Bytes& b) {
  if (starts(b, {0xFF, 0xFE})) return Units(b, Width::Utf16Le, 2);
  if (starts(b, {0xFE, 0xFF})) return Units(b, Width::Utf16Be, 2);
  if (b.size() >= 2 && b[0] != 0 && b[1] == 0) return Units(b, Width::Utf16Le, 0);
  if (b.size() >= 2 && b[0] == 0 && b[1] != 0) return Units(b, Width::Utf16Be, 0);
  if (starts(b, {0xEF, 0xBB, 0xBF})) return Units(b, Width::Byte, 3);
  return Units(b, Width::Byte, 0);
}

bool is_space(char32_t c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

// The end (exclusive) of the internal subset that opens at `open` ("["), with quoted strings,
// comments and processing instructions passed over whole; nothing when it never closes.
std::optional<std::size_t> subset_end(const Units& u, std::size_t open) {
  std::size_t i = open + 1;
  while (i < u.count()) {
    const char32_t c = u.at(i);
    if (c == ']') return i + 1;
    std::optional<std::size_t> next;
    if (c == '"' || c == '\'') next = u.after(i + 1, c == '"' ? "\"" : "'");
    else if (u.has(i, "<!--")) next = u.after(i + 4, "-->");
    else if (u.has(i, "<?")) next = u.after(i + 2, "?>");
    else next = i + 1;
    if (!next) return std::nullopt;
    i = *next;
  }
  return std::nullopt;
}

// Where the internal subset of the document type declaration starting at `i` ("<!DOCTYPE")
// opens and ends, or nothing when it has none; an error when the declaration never ends.
Result<std::optional<std::pair<std::size_t, std::size_t>>> doctype_subset(const Units& u, std::size_t i) {
  i += 9;
  while (i < u.count()) {
    const char32_t c = u.at(i);
    if (c == '>') return std::nullopt;
    if (c == '[') {
      auto end = subset_end(u, i);
      if (!end) return fail(kUnreadable);
      return std::make_pair(i, *end);
    }
    if (c == '"' || c == '\'') {
      auto next = u.after(i + 1, c == '"' ? "\"" : "'");
      if (!next) return fail(kUnreadable);
      i = *next;
    } else {
      ++i;
    }
  }
  return fail(kUnreadable);
}

}  // namespace

Result<Bytes> without_internal_subset(Bytes document) {
  const Bytes& b = document;
  if (starts(b, {0x00, 0x00, 0xFE, 0xFF}) || starts(b, {0xFF, 0xFE, 0x00, 0x00}) ||
      starts(b, {0x00, 0x00, 0x00, 0x3C}) || starts(b, {0x3C, 0x00, 0x00, 0x00}) || starts(b, {0x4C, 0x6F, 0xA7, 0x94}))
    return fail(kUnsupportedEncoding);
  const Units u = units_of(b);

  // The prolog: white space, comments and processing instructions, then the declaration or the
  // first element. Anything else is no well-formed prolog and is left to the view to refuse.
  std::size_t i = 0;
  while (i < u.count()) {
    if (is_space(u.at(i))) {
      ++i;
    } else if (u.has(i, "<?")) {
      auto next = u.after(i + 2, "?>");
      if (!next) return fail(kUnreadable);
      i = *next;
    } else if (u.has(i, "<!--")) {
      auto next = u.after(i + 4, "-->");
      if (!next) return fail(kUnreadable);
      i = *next;
    } else if (u.has(i, "<!DOCTYPE")) {
      auto subset = doctype_subset(u, i);
      if (!subset) return fail(subset.error());
      if (!*subset) return document;
      const auto [open, end] = **subset;
      document.erase(document.begin() + static_cast<std::ptrdiff_t>(u.byte_offset(open)),
                     document.begin() + static_cast<std::ptrdiff_t>(u.byte_offset(end)));
      return document;
    } else {
      break;
    }
  }
  return document;
}

}  // namespace pubcore::doctype
