// The media type of a file by the end of its name, for a book's resources and for the page's own
// files. Standard library and text helpers only: the build's packing tool compiles it too.
#include "pubcore/extensions.hpp"

#include <string>

#include "pubcore/text.hpp"

namespace pubcore::epub {

namespace {

// The one extension table of the program. A row names the files it is for: a book's resources,
// the page's own files compiled into the program, or both. Text types carry no charset here: the
// page's own files add theirs (`embedded::media_type`).
constexpr unsigned kBook = 1, kPage = 2, kBoth = kBook | kPage;
struct ExtensionRow {
  std::string_view ext;
  std::string_view type;
  unsigned files;
};
constexpr ExtensionRow kExtensions[] = {
    {"xhtml", "application/xhtml+xml", kBoth},
    {"xht", "application/xhtml+xml", kBook},
    {"html", "text/html", kBoth},
    {"htm", "text/html", kBoth},
    {"css", "text/css", kBoth},
    {"js", "text/javascript", kBoth},
    {"mjs", "text/javascript", kBoth},
    {"json", "application/json", kBoth},
    {"map", "application/json", kPage},
    {"txt", "text/plain", kPage},
    {"png", "image/png", kBoth},
    {"jpg", "image/jpeg", kBoth},
    {"jpeg", "image/jpeg", kBoth},
    {"gif", "image/gif", kBoth},
    {"svg", "image/svg+xml", kBoth},
    {"webp", "image/webp", kBoth},
    {"avif", "image/avif", kBook},
    {"ico", "image/x-icon", kPage},
    {"ttf", "font/ttf", kBoth},
    {"otf", "font/otf", kBoth},
    {"woff", "font/woff", kBoth},
    {"woff2", "font/woff2", kBoth},
    {"wasm", "application/wasm", kPage},
    {"ncx", "application/x-dtbncx+xml", kBook},
    {"opf", "application/oebps-package+xml", kBook},
    {"smil", "application/smil+xml", kBook},
    {"xml", "application/xml", kBook},
    {"pdf", "application/pdf", kBoth},
    {"mp3", "audio/mpeg", kBook},
    {"mp4", "audio/mp4", kBook},
    {"m4a", "audio/mp4", kBook},
    {"wav", "audio/wav", kBook},
    {"ogg", "audio/ogg", kBook},
    {"oga", "audio/ogg", kBook},
    {"aac", "audio/aac", kBook},
    {"opus", "audio/opus", kBook},
    {"flac", "audio/flac", kBook},
    {"webm", "audio/webm", kBook},
};

}  // namespace

std::string_view type_of_extension(std::string_view ext, ExtensionsOf files) {
  // A book's names are kept byte for byte, so its extensions match exactly; the page's own files
  // are named by the build, in whatever case.
  const bool book = files == ExtensionsOf::book;
  const std::string folded = book ? std::string() : text::lower_ascii(ext);
  const std::string_view key = book ? ext : std::string_view(folded);
  if (!key.empty())
    for (const auto& row : kExtensions)
      if ((row.files & (book ? kBook : kPage)) && row.ext == key) return row.type;
  return "application/octet-stream";
}

}  // namespace pubcore::epub
