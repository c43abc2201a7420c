// Shared by the library, download, upload and async tests: a scratch folder, a platform whose
// folders lie inside it, a small EPUB writer (stored zip entries) and file-time helpers.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"

namespace libtest {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-lib-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class FakePlatform : public app_lib::Platform {
 public:
  explicit FakePlatform(std::optional<fs::path> local_data) : local_data_(std::move(local_data)) {}
  void emit(const std::string& event, const app_lib::json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(event, payload);
  }
  void request_exit(int) override {}
  std::optional<fs::path> folder(app_lib::Folder which) override {
    if (which == app_lib::Folder::LocalData) return local_data_;
    return std::nullopt;
  }
  std::optional<fs::path> home() override { return std::nullopt; }
  std::optional<fs::path> pick_file(const std::string&, const app_lib::FileFilters& filters) override {
    std::lock_guard lock(mutex_);
    last_filters = filters;
    return picked;
  }

  std::optional<fs::path> picked;
  app_lib::FileFilters last_filters;
  std::vector<std::pair<std::string, app_lib::json>> events;

 private:
  std::mutex mutex_;
  std::optional<fs::path> local_data_;
};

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

// --- a zip of stored entries ---
inline std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  auto u16 = [](std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(s, static_cast<std::uint16_t>(v >> 16));
  };
  for (const auto& [name, data] : entries) {
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    std::uint32_t crc = crc32(data), size = static_cast<std::uint32_t>(data.size());
    u32(out, 0x04034b50);
    u16(out, 10);
    u16(out, 0);
    u16(out, 0);
    u16(out, 0);
    u16(out, 0x21);
    u32(out, crc);
    u32(out, size);
    u32(out, size);
    u16(out, static_cast<std::uint16_t>(name.size()));
    u16(out, 0);
    out += name;
    out += data;
    u32(central, 0x02014b50);
    u16(central, 20);
    u16(central, 10);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, size);
    u32(central, size);
    u16(central, static_cast<std::uint16_t>(name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, 0);
    u32(central, offset);
    central += name;
  }
  std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint16_t>(entries.size()));
  u16(out, static_cast<std::uint16_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, central_offset);
  u16(out, 0);
  return out;
}

struct EpubSpec {
  std::string title = "Test Book";
  std::optional<std::string> author = std::nullopt;
  std::string identifier = "urn:uuid:test-book";
  std::optional<std::string> cover = std::nullopt;  // bytes of the cover image (PNG), when it has one
};

// A minimal EPUB 3 with one chapter.
inline std::string make_epub(const EpubSpec& spec) {
  std::string container =
      R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
      R"(<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";
  std::string opf = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    R"(<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">)"
                    R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">)"
                    "<dc:identifier id=\"id\">" + spec.identifier + "</dc:identifier>"
                    "<dc:title>" + spec.title + "</dc:title><dc:language>ko</dc:language>";
  if (spec.author) opf += "<dc:creator>" + *spec.author + "</dc:creator>";
  opf += R"(<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta></metadata><manifest>)"
         R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)"
         R"(<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>)";
  if (spec.cover) opf += R"(<item id="cover" href="cover.png" media-type="image/png" properties="cover-image"/>)";
  opf += R"(</manifest><spine><itemref idref="c1"/></spine></package>)";
  std::string nav = R"(<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" )"
                    R"(xmlns:epub="http://www.idpf.org/2007/ops"><head><title>nav</title></head><body>)"
                    R"(<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav></body></html>)";
  std::string c1 = R"(<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml">)"
                   R"(<head><title>One</title></head><body><p>Hello, reader.</p></body></html>)";
  std::vector<std::pair<std::string, std::string>> entries = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml", container},
      {"OEBPS/content.opf", opf},
      {"OEBPS/nav.xhtml", nav},
      {"OEBPS/c1.xhtml", c1},
  };
  if (spec.cover) entries.emplace_back("OEBPS/cover.png", *spec.cover);
  return stored_zip(entries);
}

// Eight bytes of PNG signature and a little more: enough for type recognition.
inline std::string tiny_png() { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); }

// Collects one Responder answer.
struct Answered {
  std::promise<app_lib::Result<app_lib::Answer>> promise;
  std::future<app_lib::Result<app_lib::Answer>> future = promise.get_future();
  app_lib::Responder responder() {
    return [this](app_lib::Result<app_lib::Answer> r) { promise.set_value(std::move(r)); };
  }
  app_lib::Result<app_lib::Answer> get() {
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return std::unexpected(std::string("no answer"));
    return future.get();
  }
};

}  // namespace libtest
