// A generated EPUB for tests and benchmarks, with any number of chapters and extra entries, built
// with the one EPUB writer (epub_builder.hpp).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/epub_builder.hpp"

namespace app_lib::testing {

struct FixtureEntry {
  std::string name;  // container path
  std::string data;
  std::string media_type;  // listed in the package when not empty
  bool deflate = false;
};

// An EPUB 3 book: package at OEBPS/content.opf, a navigation document, `chapters` chapters
// (OEBPS/ch{n}.xhtml, deflated, about `chapter_bytes` each) and the extra entries.
inline void write_epub(const std::filesystem::path& path, int chapters = 2, const std::vector<FixtureEntry>& extra = {},
                       std::size_t chapter_bytes = 2000, const std::string& title = "Fixture Book") {
  using testzip::Method;
  std::string items = "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>";
  std::string spine, nav_items;
  for (int i = 1; i <= chapters; ++i) {
    const std::string id = "ch" + std::to_string(i);
    items += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
    nav_items += "<li><a href=\"" + id + ".xhtml\">Chapter " + std::to_string(i) + "</a></li>";
  }
  int n = 0;
  for (const auto& e : extra) {
    if (e.media_type.empty() || !e.name.starts_with("OEBPS/")) continue;
    items += "<item id=\"x" + std::to_string(++n) + "\" href=\"" + e.name.substr(6) + "\" media-type=\"" +
             e.media_type + "\"/>";
  }
  testzip::EpubBuilder book;
  book.package(
      testzip::package_xml("<dc:title>" + title +
                               "</dc:title><dc:language>en</dc:language>"
                               "<dc:identifier id=\"uid\">urn:fixture:1</dc:identifier><dc:creator>Tester</dc:creator>",
                           items, spine));
  book.file("OEBPS/nav.xhtml", testzip::nav_xhtml("<nav epub:type=\"toc\"><ol>" + nav_items + "</ol></nav>"));
  for (int i = 1; i <= chapters; ++i) {
    const std::string heading = "Chapter " + std::to_string(i);
    const std::size_t frame = testzip::xhtml(heading, "").size();
    std::string body = "<h1>" + heading + "</h1>";
    while (frame + body.size() < chapter_bytes)
      body += "<p>Paragraph " + std::to_string(body.size()) + " of chapter " + std::to_string(i) +
              ": the quick brown fox jumps over the lazy dog.</p>";
    book.file("OEBPS/ch" + std::to_string(i) + ".xhtml", testzip::xhtml(heading, body));
  }
  for (const auto& e : extra) book.file(e.name, e.data, e.deflate ? Method::Deflate : Method::Stored);
  book.write(path);
}

}  // namespace app_lib::testing
