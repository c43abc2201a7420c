// Shared by the library, download, upload and async tests: file and file-time helpers and a
// small EPUB with the metadata the library shows.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "testsupport/epub_builder.hpp"
#include "testsupport/fake_platform.hpp"
#include "testsupport/png_fixture.hpp"
#include "testsupport/temp_dir.hpp"

namespace libtest {

namespace fs = std::filesystem;

using app_lib::testing::AnswerBox;
using app_lib::testing::FakePlatform;
using LocalDataOnly = FakePlatform::LocalDataOnly;
using testsupport::TempDir;

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void set_mtime(const fs::path& path, std::int64_t seconds, long nanos = 0) {
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanos}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline std::int64_t mtime_of(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
}

struct EpubSpec {
  std::string title = "Test Book";
  std::optional<std::string> author = std::nullopt;
  std::string identifier = "urn:uuid:test-book";
  std::optional<std::string> cover = std::nullopt;  // bytes of the cover image (PNG), when it has one
};

// A minimal EPUB 3 with one chapter.
inline std::string make_epub(const EpubSpec& spec) {
  std::string metadata = "<dc:identifier id=\"uid\">" + spec.identifier + "</dc:identifier><dc:title>" + spec.title +
                         "</dc:title><dc:language>ko</dc:language>";
  if (spec.author) metadata += "<dc:creator>" + *spec.author + "</dc:creator>";
  metadata += R"(<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>)";
  std::string manifest = R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)"
                         R"(<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>)";
  if (spec.cover) manifest += R"(<item id="cover" href="cover.png" media-type="image/png" properties="cover-image"/>)";
  testzip::EpubBuilder book;
  book.package(testzip::package_xml(metadata, manifest, R"(<itemref idref="c1"/>)"))
      .file("OEBPS/nav.xhtml",
            testzip::nav_xhtml(R"(<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>)"))
      .file("OEBPS/c1.xhtml", testzip::xhtml("One", "<p>Hello, reader.</p>"));
  if (spec.cover) book.file("OEBPS/cover.png", *spec.cover);
  return book.zip().bytes();
}

// A real picture, small enough to be kept at its size as the library's cover.
inline std::string tiny_png() { return testsupport::png_image(4, 6); }

}  // namespace libtest
