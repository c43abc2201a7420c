// Fixture books written by tests and benchmarks: a small zip writer (stored or deflated
// entries, written straight to a file) and a generated EPUB with any number of chapters and
// extra entries.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::testing {

// Writes a zip in one pass: add() puts an entry's header and data straight into the file and
// remembers what the directory will need, and finish() writes that directory and closes the file.
// Nothing can be added after finish(). Sizes and offsets are stored in 32 bits and the entry count
// in 16, so an archive must stay within those ranges.
class ZipWriter {
 public:
  explicit ZipWriter(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path.string());
  }
  // finish() clears file_, so after an explicit call the destructor does nothing and the file is
  // closed only once.
  ~ZipWriter() {
    if (file_ != nullptr) finish();
  }
  // A copy would share the FILE pointer, and both objects would try to finish and close it.
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void add(std::string_view name, std::string_view data, bool deflate = false) {
    add(name, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), deflate);
  }
  void add(std::string_view name, const std::uint8_t* data, std::size_t size, bool deflate = false) {
    Central c;
    c.name = std::string(name);
    c.method = deflate ? 8 : 0;
    // The checksum covers the unpacked data, for deflated entries too, as the zip format requires.
    c.crc = static_cast<std::uint32_t>(crc32_z(0, data, size));
    c.size = size;
    // Taken before the header is written, because the directory must point to the start of that
    // header.
    c.offset = offset_;
    std::vector<std::uint8_t> packed;
    if (deflate) {
      // Packing comes before the header, which has to state the compressed size ahead of the data.
      packed = deflate_raw(data, size);
      c.compressed = packed.size();
    } else {
      c.compressed = size;
    }
    std::string h;
    u32(h, 0x04034b50);
    u16(h, 20);
    u16(h, 0x0800);  // names are UTF-8
    u16(h, c.method);
    u16(h, 0);
    // A fixed date, 1 January 1980, with time zero above it, keeps the clock out of the output.
    u16(h, 0x21);
    u32(h, c.crc);
    u32(h, static_cast<std::uint32_t>(c.compressed));
    u32(h, static_cast<std::uint32_t>(c.size));
    u16(h, static_cast<std::uint16_t>(c.name.size()));
    u16(h, 0);
    h += c.name;
    put(h.data(), h.size());
    if (deflate)
      put(packed.data(), packed.size());
    else
      put(data, size);
    entries_.push_back(std::move(c));
  }

  void finish() {
    // The directory starts where the last entry's data ended. put() moves offset_ on, so the
    // difference after the loop is the directory's size.
    const std::uint64_t cd_start = offset_;
    for (const auto& c : entries_) {
      std::string h;
      u32(h, 0x02014b50);
      u16(h, 20);
      u16(h, 20);
      u16(h, 0x0800);
      u16(h, c.method);
      u16(h, 0);
      u16(h, 0x21);
      u32(h, c.crc);
      u32(h, static_cast<std::uint32_t>(c.compressed));
      u32(h, static_cast<std::uint32_t>(c.size));
      u16(h, static_cast<std::uint16_t>(c.name.size()));
      u16(h, 0);
      u16(h, 0);
      u16(h, 0);
      u16(h, 0);
      u32(h, 0);
      u32(h, static_cast<std::uint32_t>(c.offset));
      h += c.name;
      put(h.data(), h.size());
    }
    std::string e;
    u32(e, 0x06054b50);
    u16(e, 0);
    u16(e, 0);
    // The count appears twice, for this disk and for the whole archive; with a single disk they
    // are equal.
    u16(e, static_cast<std::uint16_t>(entries_.size()));
    u16(e, static_cast<std::uint16_t>(entries_.size()));
    u32(e, static_cast<std::uint32_t>(offset_ - cd_start));
    u32(e, static_cast<std::uint32_t>(cd_start));
    u16(e, 0);
    put(e.data(), e.size());
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  // What finish() must repeat about an entry; offset is where its local header starts.
  struct Central {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, offset = 0;
  };
  static void u16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  // Lowest byte first, whatever the machine's byte order: 0x04034b50 becomes 50 4B 03 04, which
  // begins with "PK".
  static void u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  static std::vector<std::uint8_t> deflate_raw(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and trailer, the form a
    // zip entry holds.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // The buffer is at least deflateBound() long, so a single call with Z_FINISH can take all the
    // input. It is cut to the bytes produced afterwards.
    std::vector<std::uint8_t> out(deflateBound(&z, size) + 16);
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }
  void put(const void* data, std::size_t size) {
    // An empty block skips fwrite, so its pointer may be null. A short write throws before offset_
    // moves.
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) throw std::runtime_error("zip write failed");
    offset_ += size;
  }

  std::FILE* file_;
  std::uint64_t offset_ = 0;
  std::vector<Central> entries_;
};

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
  ZipWriter zip(path);
  // An EPUB container needs this entry first and uncompressed, so it is added before the others
  // without the deflate flag.
  zip.add("mimetype", "application/epub+zip");
  zip.add("META-INF/container.xml",
          "<?xml version=\"1.0\"?><container version=\"1.0\" "
          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
          "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
          "</rootfiles></container>",
          true);
  std::string items, spine, nav_items;
  for (int i = 1; i <= chapters; ++i) {
    const std::string id = "ch" + std::to_string(i);
    items += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
    nav_items += "<li><a href=\"" + id + ".xhtml\">Chapter " + std::to_string(i) + "</a></li>";
  }
  int n = 0;
  for (const auto& e : extra) {
    // Entries without a type or outside OEBPS/ stay out of the package listing but are still
    // written to the zip below.
    if (e.media_type.empty() || !e.name.starts_with("OEBPS/")) continue;
    // References are relative to the package's folder, so six characters are dropped:
    // OEBPS/img/a.png is listed as img/a.png. The ids x1, x2 and so on cannot clash with the
    // chapters' ch1, ch2.
    items += "<item id=\"x" + std::to_string(++n) + "\" href=\"" + e.name.substr(6) + "\" media-type=\"" +
             e.media_type + "\"/>";
  }
  zip.add("OEBPS/content.opf",
          "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
          "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
          "<dc:title>" + title + "</dc:title><dc:language>en</dc:language>"
          "<dc:identifier id=\"id\">urn:fixture:1</dc:identifier><dc:creator>Tester</dc:creator></metadata>"
          "<manifest><item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>" +
              items + "</manifest><spine>" + spine + "</spine></package>",
          true);
  zip.add("OEBPS/nav.xhtml",
          "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
          "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>nav</title></head><body>"
          "<nav epub:type=\"toc\"><ol>" + nav_items + "</ol></nav></body></html>",
          true);
  for (int i = 1; i <= chapters; ++i) {
    std::string body = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Chapter " +
                       std::to_string(i) + "</title></head><body><h1>Chapter " + std::to_string(i) + "</h1>";
    // Whole paragraphs are added until the size is reached, so a chapter ends up somewhat longer
    // than asked; 0 leaves only the heading. The running size inside each paragraph keeps the
    // paragraphs from being identical.
    while (body.size() < chapter_bytes)
      body += "<p>Paragraph " + std::to_string(body.size()) + " of chapter " + std::to_string(i) +
              ": the quick brown fox jumps over the lazy dog.</p>";
    body += "</body></html>";
    zip.add("OEBPS/ch" + std::to_string(i) + ".xhtml", body, true);
  }
  for (const auto& e : extra) zip.add(e.name, e.data, e.deflate);
  // Finishing here lets a failed write reach the caller as an exception.
  zip.finish();
}

}  // namespace app_lib::testing
