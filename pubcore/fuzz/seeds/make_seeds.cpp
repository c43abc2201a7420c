// Writes the seed corpus shared by every fuzz target into the folder given as argument: a small
// file of each publication format (EPUB, Readium package, W3C audiobook, DAISY 2.02, DAISY 3,
// PDF), the XML and JSON documents they carry, and a deeply nested JSON file in a package and
// on its own. Each target reads what it can from every seed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/epub_builder.hpp"

namespace {

namespace fs = std::filesystem;
using testzip::Method;
using testzip::ZipWriter;

// Builds small documents as shared texts, then writes them twice: packed into archives, for the
// targets that open a book or a zip, and as loose files, for the XML and JSON targets, which parse
// their input directly and would see only zip bytes in a package. The texts refer to each other by
// entry name, id and fragment, so a name changed in one text or in an add call has to change in
// the others too. The nesting helper gives 2 * depth + 3 bytes: depth 2 is [["x"]], depth 5000 is
// 10,003 bytes.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + "\"x\"" + std::string(depth, ']'); }

// The ids tie this package together: the cover meta names item "img", the spine's toc attribute
// names item "ncx", and "nav" is marked by its properties, so both kinds of table of contents can
// be found.
const std::string kOpf = testzip::package_xml(
    "<dc:title>T</dc:title><dc:language>ko</dc:language><dc:identifier id=\"uid\">id</dc:identifier>"
    "<meta name=\"cover\" content=\"img\"/>",
    "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>"
    "<item id=\"n\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
    "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
    "<item id=\"img\" href=\"i.png\" media-type=\"image/png\"/>",
    "<itemref idref=\"c\"/>", "toc=\"ncx\"");
// One entry inside another, so reading the list has to go down a second level; kNcx holds the same
// tree, C with S beneath it.
const std::string kNav = testzip::nav_xhtml(
    "<nav epub:type=\"toc\"><ol><li><a href=\"c.xhtml\">C</a><ol><li><a "
    "href=\"c.xhtml#s\">S</a></li></ol></li></ol></nav>");
const std::string kNcx = testzip::ncx_xml(testzip::nav_point("C", "c.xhtml", testzip::nav_point("S", "c.xhtml#s")));
// The algorithm is the same string as pubcore::codec::kBase64; a change to that constant has to be
// made here too.
const std::string kEncryption =
    "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
    "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData><enc:EncryptionMethod "
    "Algorithm=\"urn:x-tarvoviewer:base64\"/><enc:CipherData><enc:CipherReference URI=\"b.txt\"/>"
    "</enc:CipherData></enc:EncryptedData></encryption>";
const std::string kRwpm =
    R"({"metadata": {"title": "T", "identifier": "id"}, "links": [{"href": "x", "rel": "alternate"}],)"
    R"( "readingOrder": [{"href": "c.html", "type": "text/html"}], "resources": [], "toc": [{"href": "c.html", "title": "C"}]})";
// Mixes the forms a link can take: an object in readingOrder, a bare string in resources. The
// duration is an ISO 8601 one, 3600 + 120 + 3.5 = 3723.5 seconds.
const std::string kLpf =
    R"({"id": "id", "name": [{"value": "T"}], "inLanguage": "ko", "readingOrder": [{"url": "a.mp3",)"
    R"( "encodingFormat": "audio/mpeg", "name": "A", "duration": "PT1H2M3.5S"}], "resources": ["cover.jpg"]})";
// The heading leads to s.smil#p1, the id of the par in kSmil, whose text leads on to t.html#t1, an
// id in the page packed beside it in daisy202.zip.
const std::string kNcc =
    "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>D</title></head><body>"
    "<h1><a href=\"s.smil#p1\">One</a></h1></body></html>";
const std::string kSmil =
    "<?xml version=\"1.0\"?><smil><body><par id=\"p1\"><text src=\"t.html#t1\"/><audio src=\"a.mp3\"/></par>"
    "</body></smil>";
// The hrefs are relative to the package document, which is packed under book/, so "s.smil" is the
// entry book/s.smil.
const std::string kDaisyOpf =
    "<?xml version=\"1.0\"?><package><metadata><dc-metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:Title>D</dc:Title></dc-metadata></metadata>"
    "<manifest><item id=\"d\" href=\"book.xml\" media-type=\"application/x-dtbook+xml\"/>"
    "<item id=\"ncx\" href=\"nav.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
    "<item id=\"s\" href=\"s.smil\" media-type=\"application/smil\"/></manifest>"
    "<spine><itemref idref=\"s\"/></spine></package>";
const std::string kDtbook =
    "<?xml version=\"1.0\"?><dtbook><book><bodymatter><level1 id=\"l1\"><hd>H</hd><p>P <em>e</em></p>"
    "<imggroup><img src=\"i.png\" alt=\"i\"/></imggroup></level1></bodymatter></book></dtbook>";

// The temporary stream is flushed and closed at the end of the statement; an existing file is
// replaced.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  // Makes missing parent folders as well and accepts a folder that is already there.
  fs::create_directories(dir);

  // The EPUB container format wants "mimetype" as the first entry and uncompressed, so it has to
  // stay the first add.
  ZipWriter()
      .add("mimetype", "application/epub+zip", Method::Stored)
      .add("META-INF/container.xml", testzip::container_xml("OEBPS/content.opf"))
      .add("META-INF/encryption.xml", kEncryption)
      .add("OEBPS/content.opf", kOpf)
      .add("OEBPS/nav.xhtml", kNav)
      .add("OEBPS/toc.ncx", kNcx)
      .add("OEBPS/c.xhtml", testzip::xhtml("C"))
      .add("OEBPS/i.png", "\x89PNG", Method::Stored)
      .write(dir / "epub.epub");
  ZipWriter().add("manifest.json", kRwpm).add("c.html", "<html/>").write(dir / "readium.zip");
  ZipWriter().add("publication.json", kLpf).add("a.mp3", "ID3", Method::Stored).write(dir / "lpf.lpf");
  ZipWriter()
      .add("ncc.html", kNcc)
      .add("s.smil", kSmil)
      .add("t.html", "<html><p id=\"t1\">t</p></html>")
      .write(dir / "daisy202.zip");
  ZipWriter()
      .add("book/package.opf", kDaisyOpf)
      .add("book/book.xml", kDtbook)
      .add("book/s.smil", kSmil)
      .add("book/nav.ncx", kNcx)
      .write(dir / "daisy3.zip");
  write_text(dir / "document.pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
  // Puts the deep nesting in "name", the value that w3c_name walks recursively.
  ZipWriter()
      .add("publication.json", R"({"name": )" + nested_arrays(5000) + R"(, "readingOrder": ["a.mp3"]})")
      .write(dir / "lpf-deep-json.lpf");

  // The file names are only labels, since a fuzz target receives bytes without a name. In the
  // style text, dims 1 x 1 x 2 matches the two numbers in data.
  const std::pair<const char*, std::string> documents[] = {
      {"container.xml", testzip::container_xml("OEBPS/content.opf")},
      {"content.opf", kOpf},
      {"nav.xhtml", kNav},
      {"toc.ncx", kNcx},
      {"encryption.xml", kEncryption},
      {"ncc.html", kNcc},
      {"s.smil", kSmil},
      {"daisy.opf", kDaisyOpf},
      {"book.xml", kDtbook},
      {"manifest.json", kRwpm},
      {"publication.json", kLpf},
      {"sidecar.meta.json", R"({"author": null, "cover": true, "identifier": "id", "title": "T"})"},
      {"message.json", R"({"name": "library_open", "args": {"file": "a.epub"}})"},
      {"style.json", R"({"style_ttl": {"data": [[[0.5, -1e-3]]], "dims": [1, 1, 2]}})"},
      {"deep.json", nested_arrays(5000)},
  };
  for (const auto& [name, text] : documents) write_text(dir / name, text);
  return 0;
}
