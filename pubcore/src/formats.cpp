// Format recognition: the one entry point that turns a publication file into an open book. PDF is
// told by its first five bytes, zip containers by the names of their entries; the PDF book is
// built here, every zip format is handed to its reader.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pubcore/formats.hpp"
#include "pubcore/text.hpp"

namespace pubcore::formats {

namespace {

constexpr const char* kNotZip = "지원하지 않는 형식 (zip 컨테이너도 PDF도 아님)";
constexpr const char* kUnknownZip =
    "zip 안에서 아는 포맷 못 찾음 (container.xml/manifest.json/publication.json/ncc.html/.opf 없음)";
constexpr const char* kPdfProfile = "https://readium.org/webpub-manifest/profiles/pdf";

std::string system_error(int err) { return std::strerror(err); }

// The file stem: the last path component without its last extension. Empty and "." components
// are passed over the way path libraries normalise them; ".." or no component at all has no name.
std::string pdf_title(const std::string& path) {
  std::string_view name;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string_view part(path.data() + i, j - i);
    if (!part.empty() && part != ".") name = part;
    i = j + 1;
  }
  if (name.empty() || name == "..") return "PDF";
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return text::utf8_lossy(name);
}

epub::Book pdf_book(const std::string& path) {
  const std::string title = pdf_title(path);
  json reading_order = json::array({json{{"href", "publication.pdf"}, {"title", title}, {"type", "application/pdf"}}});
  epub::Book book{epub::Source::File(path), json::object(), {}, {}, {}, {}};
  book.manifest =
      epub::manifest_json(title, "und", path, kPdfProfile, std::move(reading_order), json::array(), std::nullopt);
  return book;
}

// The reader the archive's entry names call for.
Result<epub::Book> read_zip(zip::Archive& archive, const std::string& path) {
  std::vector<std::string> names;
  names.reserve(archive.entries().size());
  for (const zip::Entry& entry : archive.entries()) names.push_back(entry.name);

  auto any_equal = [&](std::string_view wanted) {
    for (const auto& name : names)
      if (name == wanted) return true;
    return false;
  };
  auto first_ending = [&](std::string_view suffix) -> const std::string* {
    for (const auto& name : names)
      if (text::iends_with_ascii(name, suffix)) return &name;
    return nullptr;
  };

  // The EPUB reader shares the archive opened here instead of reading the directory again.
  if (any_equal("META-INF/container.xml")) return epub::parse_archive(archive, path);
  if (any_equal("manifest.json")) return rwpm_package(archive, path);
  if (any_equal("publication.json")) return lpf_package(archive, path);
  if (const std::string* ncc = first_ending("ncc.html")) return daisy202(archive, path, *ncc);
  if (const std::string* opf = first_ending(".opf")) return daisy3(archive, path, *opf);
  return fail(kUnknownZip);
}

}  // namespace

Result<epub::Book> open_any(const std::string& path) {
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open '" + path + "': " + system_error(errno));
    char head[5];
    ssize_t got;
    do got = ::read(fd, head, sizeof head);
    while (got < 0 && errno == EINTR);
    const int read_errno = errno;
    ::close(fd);
    if (got < 0) return fail(system_error(read_errno));
    if (got == 5 && std::memcmp(head, "%PDF-", 5) == 0) return pdf_book(path);
  }

  // The zip reader's own open failure would be reported as "not a zip"; a file that cannot be
  // opened again is reported as what it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  ::close(fd);
  auto archive = zip::Archive::open(path);
  if (!archive) return fail(kNotZip);

  auto book = read_zip(*archive, path);
  if (!book) return book;
  // Whatever the format, no address the page is handed leads out of the book.
  return epub::kept_inside_publication(std::move(*book));
}

}  // namespace pubcore::formats
