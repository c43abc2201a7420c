// Small zip and EPUB builders for tests, benchmarks and fuzz seeds: a zip writer (stored or
// deflated entries, optional lies in the central directory) and helpers that put together the
// few XML documents an EPUB needs.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/temp_dir.hpp"

namespace testzip {

enum class Method : std::uint16_t { Stored = 0, Deflate = 8 };

struct EntrySpec {
  std::string name;
  std::string data;
  Method method = Method::Deflate;
  // When set, the central directory declares this uncompressed size instead of the real one.
  std::optional<std::uint32_t> declared_size;
  // Large stored entries are produced by a generator instead of `data`: fill(offset, buffer).
  std::uint64_t generated_size = 0;
  std::function<void(std::uint64_t, std::string&)> fill;
};

class ZipWriter {
 public:
  ZipWriter& add(std::string name, std::string_view data, Method method = Method::Deflate) {
    entries_.push_back(EntrySpec{std::move(name), std::string(data), method, std::nullopt, 0, {}});
    return *this;
  }
  ZipWriter& add_declaring(std::string name, std::string_view data, std::uint32_t declared) {
    entries_.push_back(EntrySpec{std::move(name), std::string(data), Method::Stored, declared, 0, {}});
    return *this;
  }
  // An entry of `size` bytes whose content is written in chunks by `fill`, never held whole.
  ZipWriter& add_generated(std::string name, std::uint64_t size,
                           std::function<void(std::uint64_t, std::string&)> fill, Method method = Method::Stored) {
    entries_.push_back(EntrySpec{std::move(name), {}, method, std::nullopt, size, std::move(fill)});
    return *this;
  }

  void write(const std::filesystem::path& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path.string());
    write_to(f);
    if (std::fclose(f) != 0) throw std::runtime_error("close failed");
  }

  // The whole archive in memory.
  std::string bytes() const {
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* f = ::open_memstream(&buffer, &size);
    if (!f) throw std::runtime_error("open_memstream failed");
    write_to(f);
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    return out;
  }

 private:
  void write_to(FILE* f) const {
    std::string central;
    std::uint64_t offset = 0;
    auto put = [&](const std::string& bytes) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) throw std::runtime_error("write failed");
      offset += bytes.size();
    };
    for (const auto& e : entries_) {
      const std::uint64_t local_offset = offset;
      std::uint32_t crc = 0;
      std::uint64_t usize = 0, csize = 0;
      std::string payload;
      if (e.fill) {
        usize = csize = e.generated_size;  // a deflated entry's compressed size is patched in below
      } else {
        usize = e.data.size();
        crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
        payload = e.method == Method::Deflate ? deflate_raw(e.data) : e.data;
        csize = payload.size();
      }
      put(local_header(e, crc, csize, usize));
      if (e.fill) {
        std::string chunk;
        std::uint64_t done = 0;
        crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
        Deflater deflater(e.method == Method::Deflate);
        const std::uint64_t data_start = offset;
        while (done < e.generated_size) {
          chunk.clear();
          e.fill(done, chunk);
          if (chunk.size() > e.generated_size - done) chunk.resize(e.generated_size - done);
          if (chunk.empty()) throw std::runtime_error("generator produced nothing");
          crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size()));
          done += chunk.size();
          put(deflater.push(chunk, done == e.generated_size));
        }
        csize = offset - data_start;
        // Patch the CRC-32 and the compressed size into the local header now that they are known.
        std::fseek(f, static_cast<long>(local_offset + 14), SEEK_SET);
        std::string c;
        le32(c, crc);
        le32(c, static_cast<std::uint32_t>(csize));
        std::fwrite(c.data(), 1, 8, f);
        std::fseek(f, 0, SEEK_END);
      } else {
        put(payload);
      }
      central += central_header(e, crc, csize, e.declared_size ? *e.declared_size : usize, local_offset);
    }
    const std::uint64_t cd_offset = offset;
    put(central);
    std::string end;
    le32(end, 0x06054b50);
    le16(end, 0);
    le16(end, 0);
    le16(end, static_cast<std::uint16_t>(entries_.size()));
    le16(end, static_cast<std::uint16_t>(entries_.size()));
    le32(end, static_cast<std::uint32_t>(central.size()));
    le32(end, static_cast<std::uint32_t>(cd_offset));
    le16(end, 0);
    put(end);
  }

  static void le16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void le32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // Raw deflate fed piece by piece (or pieces passed through unchanged when storing).
  class Deflater {
   public:
    explicit Deflater(bool on) : on_(on) {
      if (on_ && deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    }
    ~Deflater() {
      if (on_) deflateEnd(&z_);
    }
    std::string push(const std::string& piece, bool last) {
      if (!on_) return piece;
      std::string out;
      char buf[64 * 1024];
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      z_.avail_in = static_cast<uInt>(piece.size());
      int rc;
      do {
        z_.next_out = reinterpret_cast<Bytef*>(buf);
        z_.avail_out = sizeof buf;
        rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
        out.append(buf, sizeof buf - z_.avail_out);
      } while (z_.avail_out == 0 || (last && rc != Z_STREAM_END));
      return out;
    }

   private:
    bool on_;
    z_stream z_{};
  };

  static std::string deflate_raw(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }
  // The fields a local header and a central directory entry both hold, in the same order:
  // version needed, UTF-8 names, method, time and date, checksum, sizes, name length, no extra.
  static void shared_fields(std::string& h, const EntrySpec& e, std::uint32_t crc, std::uint64_t csize,
                            std::uint64_t usize) {
    le16(h, 20);
    le16(h, 0x0800);  // names are UTF-8
    le16(h, static_cast<std::uint16_t>(e.method));
    le16(h, 0);
    le16(h, 0x21);
    le32(h, crc);
    le32(h, static_cast<std::uint32_t>(csize));
    le32(h, static_cast<std::uint32_t>(usize));
    le16(h, static_cast<std::uint16_t>(e.name.size()));
    le16(h, 0);
  }
  static std::string local_header(const EntrySpec& e, std::uint32_t crc, std::uint64_t csize, std::uint64_t usize) {
    std::string h;
    le32(h, 0x04034b50);
    shared_fields(h, e, crc, csize, usize);
    h += e.name;
    return h;
  }
  static std::string central_header(const EntrySpec& e, std::uint32_t crc, std::uint64_t csize, std::uint64_t usize,
                                    std::uint64_t offset) {
    std::string h;
    le32(h, 0x02014b50);
    le16(h, 0x031E);
    shared_fields(h, e, crc, csize, usize);
    le16(h, 0);
    le16(h, 0);
    le16(h, 0);
    le32(h, 0100644u << 16);
    le32(h, static_cast<std::uint32_t>(offset));
    h += e.name;
    return h;
  }

  std::vector<EntrySpec> entries_;
};

// --- EPUB documents ---

inline std::string container_xml(std::string_view full_path) {
  return std::string(
             "<?xml version=\"1.0\"?>\n"
             "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
             "<rootfiles><rootfile full-path=\"") +
         std::string(full_path) + "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

// A package document from its three parts, each given as inner XML. `spine_attrs` goes inside the
// spine start tag (e.g. toc="ncx" page-progression-direction="rtl").
inline std::string package_xml(std::string_view metadata, std::string_view manifest, std::string_view spine,
                               std::string_view spine_attrs = "") {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">"
             "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">") +
         std::string(metadata) + "</metadata><manifest>" + std::string(manifest) + "</manifest><spine " +
         std::string(spine_attrs) + ">" + std::string(spine) + "</spine></package>";
}

inline std::string xhtml(std::string_view title, std::string_view body = "<p>text</p>") {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>") +
         std::string(title) + "</title></head><body>" + std::string(body) + "</body></html>";
}

inline std::string nav_xhtml(std::string_view navs) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
             "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
             "<head><title>nav</title></head><body>") +
         std::string(navs) + "</body></html>";
}

inline std::string ncx_xml(std::string_view nav_points) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head/>"
             "<docTitle><text>T</text></docTitle><navMap>") +
         std::string(nav_points) + "</navMap></ncx>";
}

inline std::string nav_point(std::string_view label, std::string_view src, std::string_view children = "") {
  return "<navPoint><navLabel><text>" + std::string(label) + "</text></navLabel><content src=\"" +
         std::string(src) + "\"/>" + std::string(children) + "</navPoint>";
}

// An EPUB: container pointing at `package_path`, the package document, and any further files.
class EpubBuilder {
 public:
  explicit EpubBuilder(std::string package_path = "OEBPS/content.opf") : package_path_(std::move(package_path)) {}
  EpubBuilder& package(std::string xml) {
    package_ = std::move(xml);
    return *this;
  }
  EpubBuilder& file(std::string name, std::string data, Method method = Method::Deflate) {
    files_.push_back({std::move(name), std::move(data), method});
    return *this;
  }
  EpubBuilder& without_container() {
    with_container_ = false;
    return *this;
  }
  EpubBuilder& without_package() {
    with_package_ = false;
    return *this;
  }
  ZipWriter zip() const {
    ZipWriter z;
    z.add("mimetype", "application/epub+zip", Method::Stored);
    if (with_container_) z.add("META-INF/container.xml", container_xml(package_path_));
    if (with_package_) z.add(package_path_, package_);
    for (const auto& f : files_) z.add(f.name, f.data, f.method);
    return z;
  }
  void write(const std::filesystem::path& path) const { zip().write(path); }

 private:
  struct File {
    std::string name, data;
    Method method;
  };
  std::string package_path_;
  std::string package_;
  std::vector<File> files_;
  bool with_container_ = true;
  bool with_package_ = true;
};

using testsupport::TempDir;

}  // namespace testzip
