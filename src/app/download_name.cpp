// Library file names of downloaded books: the expected digest (or the URL's) and a slug of the URL.
#include <algorithm>

#include <fmt/core.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/download.hpp"
#include "app/library.hpp"
#include "pubcore/text.hpp"

namespace app_lib {

namespace {

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

std::string download_key(std::string_view url, const std::optional<std::string>& sha) {
  // An expected digest that is under 16 characters or not all hexadecimal is ignored, and the
  // URL's own hash is used. Lower-casing gives one file name for a digest written in either case.
  if (sha && sha->size() >= 16 && is_hex(*sha)) return pubcore::text::lower_ascii(*sha);
  return sha256_hex(url);
}

std::string download_slug(std::string_view url) {
  // For example, "/a/My%20Book.epub/file" loses "/file", is cut to "My%20Book.epub", decodes to
  // "My Book.epub", loses ".epub" and ends as "MyBook". The cut comes before decoding, so an
  // encoded slash does not split the name; the filter below drops it.
  std::string_view rest = url;
  while (rest.ends_with("/file")) rest.remove_suffix(5);
  while (rest.ends_with("/")) rest.remove_suffix(1);
  if (auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
  std::string name = pubcore::text::percent_decode_lossy(rest);
  while (name.ends_with(".epub")) name.resize(name.size() - 5);

  std::string slug;
  std::size_t taken = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  int32_t i = 0, length = static_cast<int32_t>(name.size());
  // The limit counts kept characters, not bytes: a Hangul syllable takes three bytes but one of
  // the 40 places.
  while (i < length && taken < kSlugMax) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Ill-formed UTF-8 gives a negative value; U8_NEXT has already moved past it, so the loop
    // still advances.
    if (c < 0) continue;
    int8_t type = u_charType(c);
    bool number = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || number || c == '-' || c == '.' || c == '_') {
      slug.append(name, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
      ++taken;
    }
  }
  return slug.empty() ? std::string("book") : slug;
}

std::string download_file_name(std::string_view url, const std::optional<std::string>& sha) {
  return fmt::format("{}-{}.epub", download_key(url, sha).substr(0, 16), download_slug(url));
}

fs::path part_path(const fs::path& target) {
  fs::path part = target;
  // Only the last extension changes: "v1.2.epub" becomes "v1.2.part".
  part.replace_extension(".part");
  return part;
}

}  // namespace app_lib
