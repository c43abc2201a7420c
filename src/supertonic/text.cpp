/*
 * Prepares text for the speech models in two independent stages. chunk_text cuts the raw text into
 * pieces, and preprocess_text then normalises one piece, swaps or drops symbols, tidies spacing
 * and quotes, and wraps the result in its tags. Both decode UTF-8 to code points first and encode
 * again at the end, so lengths and cuts never fall inside a character. The order of the clean-up
 * steps matters, since later ones look for characters that earlier ones produce.
 */
#include "supertonic/text.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "pubcore/text.hpp"

namespace app_lib::supertonic {

namespace {

constexpr std::array<std::string_view, 32> kTags = {"en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et",
                                                    "fi", "fr", "hi", "hr", "hu", "id", "it", "lt", "lv", "nl", "pl",
                                                    "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};

// Includes the ideographic and fullwidth commas, because chunk_text sees the text before
// normalisation.
bool is_comma(char32_t c) { return c == U',' || c == 0x3001 || c == 0xFF0C; }

// Symbols and pictographs the model cannot speak.
bool is_dropped(char32_t c) {
  return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x26FF) ||
         (c >= 0x2700 && c <= 0x27BF) || (c >= 0x1F1E6 && c <= 0x1F1FF) || c == 0x5C || c == 0xA9;
}

// Decides whether preprocess_text still has to add a full stop at the end.
bool is_closing(char32_t c) {
  static constexpr char32_t kClosing[] = {U'.', U'!',   U'?',   U';',   U':',   U',',   U'\'',  U'"',   U')',  U']',
                                          U'}', 0x3002, 0x300D, 0x300F, 0x3011, 0x3009, 0x300B, 0x203A, 0x00BB};
  return std::find(std::begin(kClosing), std::end(kClosing), c) != std::end(kClosing);
}

struct Replacement {
  std::u32string_view from;
  std::u32string_view to;
};
// Applied from top to bottom, each entry to the result of those before it. Extra spaces do no
// harm: "e.g., this" gets two after the new comma, and the later collapse leaves one.
constexpr Replacement kReplacements[] = {
    {U"\u2013", U"-"},
    {U"\u2014", U"-"},
    {U"_", U" "},
    {U"\u201C", U"\""},
    {U"\u201D", U"\""},
    {U"\u2018", U"'"},
    {U"\u2019", U"'"},
    {U"`", U"'"},
    {U"[", U" "},
    {U"]", U" "},
    {U"|", U" "},
    {U"/", U" "},
    {U"#", U" "},
    {U"\u2192", U" "},
    {U"\u2190", U" "},
    {U"@", U" at "},
    {U"e.g.,", U"for example, "},
    {U"i.e.,", U"that is, "},
};

constexpr char32_t kNoSpaceBefore[] = {U',', U'.', U'!', U'?', U';', U':', U'\''};

// Replaces every occurrence of `from`; builds a new text only when there is one.
bool replace_all(std::u32string& text, std::u32string_view from, std::u32string_view to) {
  // `from` must not be empty, since an empty match would never move the search forward. The return
  // value lets callers repeat until nothing changes.
  auto pos = text.find(from);
  if (pos == std::u32string::npos) return false;
  std::u32string out;
  out.reserve(text.size() + (to.size() > from.size() ? text.size() : 0));
  std::size_t last = 0;
  while (pos != std::u32string::npos) {
    out.append(text, last, pos - last);
    out.append(to);
    // The search goes on behind the match in the old text, so inserted text is not scanned again
    // in this pass.
    last = pos + from.size();
    pos = text.find(from, last);
  }
  out.append(text, last, std::u32string::npos);
  text = std::move(out);
  return true;
}

// Returns a view into the caller's text, empty when there is nothing but white space.
std::u32string_view trim(std::u32string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && pubcore::text::is_unicode_space(s[b])) ++b;
  while (e > b && pubcore::text::is_unicode_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Splits characters into their compatibility parts, so a fullwidth comma becomes a plain one and
// "é" becomes "e" plus a combining accent. If ICU fails, the text comes back unchanged.
std::u32string nfkd(const std::u32string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || norm == nullptr) return text;
  icu::UnicodeString src =
      icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
  icu::UnicodeString dst = norm->normalize(src, status);
  if (U_FAILURE(status)) return text;
  std::u32string out;
  out.reserve(static_cast<std::size_t>(dst.length()));
  for (int32_t i = 0; i < dst.length();) {
    UChar32 c = dst.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // ICU strings are UTF-16, where a code point above U+FFFF takes two units.
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Moves `i` past the sequence and sets `c` negative when it is malformed.
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) pubcore::text::append_utf8(out, c);
  return out;
}

bool is_supported_tag(std::string_view tag) { return std::find(kTags.begin(), kTags.end(), tag) != kTags.end(); }

std::vector<std::string> chunk_text(std::string_view text, std::size_t max_chars) {
  // A limit of zero would leave the window empty and the loop without progress.
  if (max_chars == 0) max_chars = 1;
  std::u32string chars = to_u32(text);
  const std::size_t n = chars.size();
  if (n <= max_chars) return {std::string(text)};

  std::vector<std::string> chunks;
  std::u32string_view all(chars);
  std::size_t start = 0;
  for (;;) {
    // More than max_chars characters remain whenever the loop gets here, so `end` stays inside the
    // text.
    const std::size_t end = start + max_chars;  // the window is [start, end)
    std::size_t cut = end;
    bool found = false;
    // Searches backwards for the last comma, which wins even over a later space. With a limit of
    // 10, "one, two three" gives "one," and "two three".
    for (std::size_t i = end; i > start; --i) {
      if (is_comma(chars[i - 1])) {
        cut = i;
        found = true;
        break;
      }
    }
    // With neither comma nor space the cut stays at the window's end: "abcdefgh" with a limit of 3
    // gives "abc", "def" and "gh".
    if (!found) {
      for (std::size_t i = end; i > start; --i) {
        if (pubcore::text::is_unicode_space(chars[i - 1])) {
          cut = i;
          break;
        }
      }
    }
    auto piece = trim(all.substr(start, cut - start));
    if (!piece.empty()) chunks.push_back(to_utf8(piece));
    if (n - cut > max_chars) {
      start = cut;
      continue;
    }
    auto rest = trim(all.substr(cut));
    if (!rest.empty()) chunks.push_back(to_utf8(rest));
    break;
  }
  return chunks;
}

Result<std::string> preprocess_text(std::string_view text, std::string_view tag) {
  if (!is_supported_tag(tag)) return pubcore::fail(fmt::format("unsupported language tag: {}", tag));

  // Normalising comes first so that the tables below also catch characters hidden in compatibility
  // forms.
  std::u32string s = nfkd(to_u32(text));
  std::erase_if(s, is_dropped);
  for (const auto& r : kReplacements) replace_all(s, r.from, r.to);

  for (char32_t p : kNoSpaceBefore) {
    const char32_t pair[2] = {U' ', p};
    const char32_t single[1] = {p};
    // One pass removes one space per mark, so "a  ," needs two passes to become "a,".
    while (replace_all(s, std::u32string_view(pair, 2), std::u32string_view(single, 1))) {}
  }
  // Repeated because three quotes shrink to two in the first pass and to one in the second. Curly
  // quotes are already straight here.
  while (replace_all(s, U"\"\"", U"\"")) {}
  while (replace_all(s, U"''", U"'")) {}

  std::u32string collapsed;
  collapsed.reserve(s.size());
  // Copies word by word with one space between, which also removes white space at both ends.
  for (std::size_t i = 0; i < s.size();) {
    while (i < s.size() && pubcore::text::is_unicode_space(s[i])) ++i;
    std::size_t b = i;
    while (i < s.size() && !pubcore::text::is_unicode_space(s[i])) ++i;
    if (i > b) {
      if (!collapsed.empty()) collapsed.push_back(U' ');
      collapsed.append(s, b, i - b);
    }
  }
  // "Hello" becomes "Hello." while "Hello!" stays. Empty text gets no full stop, so tag "en" gives
  // "<en></en>".
  if (!collapsed.empty() && !is_closing(collapsed.back())) collapsed.push_back(U'.');

  std::string out;
  out.reserve(collapsed.size() + 2 * tag.size() + 5);
  out += '<';
  out += tag;
  out += '>';
  out += to_utf8(collapsed);
  out += "</";
  out += tag;
  out += '>';
  return out;
}

}  // namespace app_lib::supertonic
