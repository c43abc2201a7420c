// A generated EPUB for tests and benchmarks, with any number of chapters and extra entries.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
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
  testzip::ZipWriter zip;
  zip.add("mimetype", "application/epub+zip", Method::Stored);
  zip.add("META-INF/container.xml",
          "<?xml version=\"1.0\"?><container version=\"1.0\" "
          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
          "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
          "</rootfiles></container>");
  std::string items, spine, nav_items;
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
  zip.add("OEBPS/content.opf",
          "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
          "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
          "<dc:title>" + title + "</dc:title><dc:language>en</dc:language>"
          "<dc:identifier id=\"id\">urn:fixture:1</dc:identifier><dc:creator>Tester</dc:creator></metadata>"
          "<manifest><item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>" +
              items + "</manifest><spine>" + spine + "</spine></package>");
  zip.add("OEBPS/nav.xhtml",
          "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
          "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>nav</title></head><body>"
          "<nav epub:type=\"toc\"><ol>" + nav_items + "</ol></nav></body></html>");
  for (int i = 1; i <= chapters; ++i) {
    std::string body = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Chapter " +
                       std::to_string(i) + "</title></head><body><h1>Chapter " + std::to_string(i) + "</h1>";
    while (body.size() < chapter_bytes)
      body += "<p>Paragraph " + std::to_string(body.size()) + " of chapter " + std::to_string(i) +
              ": the quick brown fox jumps over the lazy dog.</p>";
    body += "</body></html>";
    zip.add("OEBPS/ch" + std::to_string(i) + ".xhtml", body);
  }
  for (const auto& e : extra) zip.add(e.name, e.data, e.deflate ? Method::Deflate : Method::Stored);
  zip.write(path);
}

}  // namespace app_lib::testing
