// The EPUB writer of the tests, benchmarks and fuzz seeds: the few XML documents an EPUB needs and
// a builder that puts them into a zip (testsupport/zip_writer.hpp).
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/temp_dir.hpp"
#include "testsupport/zip_writer.hpp"

namespace testzip {

// --- EPUB documents ---

inline std::string container_xml(std::string_view full_path) {
  // The path is pasted in unescaped, so it must already be valid inside an XML attribute.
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
  // The root names "uid" as the unique identifier, so `metadata` needs a dc:identifier with that
  // id for the package to be consistent.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">"
             "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">") +
         std::string(metadata) + "</metadata><manifest>" + std::string(manifest) + "</manifest><spine " +
         std::string(spine_attrs) + ">" + std::string(spine) + "</spine></package>";
}

// Title and body are inserted as given and must be well-formed XHTML. With an empty body the
// result's size is the fixed frame, which helps a caller that fills a chapter up to a target size.
inline std::string xhtml(std::string_view title, std::string_view body = "<p>text</p>") {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>") +
         std::string(title) + "</title></head><body>" + std::string(body) + "</body></html>";
}

// Takes whole nav elements; the epub prefix is declared on the root so that they can carry
// epub:type.
inline std::string nav_xhtml(std::string_view navs) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
             "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
             "<head><title>nav</title></head><body>") +
         std::string(navs) + "</body></html>";
}

// `nav_points` is the joined output of nav_point calls.
inline std::string ncx_xml(std::string_view nav_points) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head/>"
             "<docTitle><text>T</text></docTitle><navMap>") +
         std::string(nav_points) + "</navMap></ncx>";
}

// Nesting comes from passing the output of inner calls as `children`, which lands after the
// content element and inside the same navPoint.
inline std::string nav_point(std::string_view label, std::string_view src, std::string_view children = "") {
  return "<navPoint><navLabel><text>" + std::string(label) + "</text></navLabel><content src=\"" + std::string(src) +
         "\"/>" + std::string(children) + "</navPoint>";
}

// An EPUB: container pointing at `package_path`, the package document, and any further files.
class EpubBuilder {
 public:
  // The path serves twice, as the target named in the container and as the entry name of the
  // package, so the two agree.
  explicit EpubBuilder(std::string package_path = "OEBPS/content.opf") : package_path_(std::move(package_path)) {}
  EpubBuilder& package(std::string xml) {
    package_ = std::move(xml);
    return *this;
  }
  // Files keep the order of the calls, and a repeated name adds a second entry instead of
  // replacing the first.
  EpubBuilder& file(std::string name, std::string data, Method method = Method::Deflate) {
    files_.push_back({std::move(name), std::move(data), method});
    return *this;
  }
  EpubBuilder& without_container() {
    with_container_ = false;
    return *this;
  }
  // The container, if kept, still points at the package path, which gives a book whose package
  // cannot be found.
  EpubBuilder& without_package() {
    with_package_ = false;
    return *this;
  }
  // Builds a new writer from the current state on each call, so the builder can be changed and
  // written again.
  ZipWriter zip() const {
    ZipWriter z;
    // EPUB requires this entry to come first and uncompressed, so that the type can be recognised
    // from fixed positions in the file.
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
  // Must be a path from the container root, as it is also used as a zip entry name.
  std::string package_path_;
  // Stays empty until package() is called; zip() then still writes an entry, with no content,
  // unless without_package() was called.
  std::string package_;
  std::vector<File> files_;
  bool with_container_ = true;
  bool with_package_ = true;
};

using testsupport::TempDir;

}  // namespace testzip
