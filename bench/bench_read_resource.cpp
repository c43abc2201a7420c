// Two measures, each against `unzip -p` of the same bytes run side by side:
// - every entry of a generated 2,000-entry, ~50 MB book through read_resource (which opens the
//   file and reads the central directory again for every entry);
// - one 72 MB deflated entry, and a 64 MB stored one, read whole; the peak resident memory of a
//   process that reads the deflated one (this program run again as `--read-one BOOK HREF`) must
//   stay under the entry's size plus 32 MiB: the entry is inflated straight into the buffer that
//   is returned. Goals: ratio below 1.3 for the deflated entry, and that memory bound.
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pubcore/epub.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 2000;

// Half the entries are chapters (text that deflates), half are image-like data (stored).
void make_book(const fs::path& dir, const fs::path& book) {
  std::mt19937 rng(42);
  const char* words[] = {"독서 ", "reader ", "the ",   "chapter ", "page ",
                         "<p>",   "</p>\n",  "light ", "river ",   "한국어 "};
  fs::create_directories(dir / "OEBPS" / "Text");
  fs::create_directories(dir / "OEBPS" / "Images");
  std::ofstream(dir / "mimetype", std::ios::binary) << "application/epub+zip";
  for (int i = 0; i < kEntries / 2; ++i) {
    std::string text = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
    while (text.size() < 25000) {
      text += words[rng() % 10];
      if (rng() % 5 == 0) text += std::to_string(rng() % 100000) + " ";
    }
    text += "</body></html>";
    std::ofstream(dir / "OEBPS" / "Text" / ("ch" + std::to_string(i) + ".xhtml"), std::ios::binary) << text;
    if (i == 0) continue;  // "mimetype" takes this image's place in the count
    std::string image(45000, '\0');
    for (auto& c : image) c = static_cast<char>(rng());
    std::ofstream(dir / "OEBPS" / "Images" / ("im" + std::to_string(i) + ".jpg"), std::ios::binary) << image;
  }
  std::string cmd = "cd '" + dir.string() + "' && zip -q -X -D -0 '" + book.string() +
                    "' mimetype && zip -q -X -D -r -n .jpg '" + book.string() + "' OEBPS";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "zip failed\n");
    std::exit(1);
  }
}

template <class F>
double best_of(int rounds, F&& run) {
  double best = 1e100;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    run();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
  }
  return best;
}

constexpr std::uint64_t kLargeSize = 72ull << 20;
constexpr std::uint64_t kStoredSize = 64ull << 20;
constexpr long kMemorySlackKiB = 32 * 1024;

// Text that deflates about as well as a real book's XHTML (roughly 3:1).
std::string book_like_text(std::uint64_t size, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"독서 ",  "reader ", "the ",   "chapter ", "page ",   "<p class=\"x\">",
                         "</p>\n", "light ",  "river ", "한국어 ",  "문장은 ", "and "};
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    text += words[rng() % 12];
    if (rng() % 3 == 0) text += std::to_string(rng() % 1000000) + " ";
  }
  text.resize(size);
  return text;
}

// Peak resident memory (KiB) of this program run again to read one entry, or -1. The child
// reports its own VmHWM: a rusage figure would also count the parent's pages copied before exec.
long peak_kib_of_reading(const fs::path& book, const std::string& href) {
  std::string cmd =
      "'" + fs::read_symlink("/proc/self/exe").string() + "' --read-one '" + book.string() + "' '" + href + "'";
  FILE* child = ::popen(cmd.c_str(), "r");
  if (!child) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (::pclose(child) != 0) return -1;
  return kib;
}

// Writing a fresh buffer of `size` bytes for the first time: the part of a whole read that is
// the machine's, not the reader's (in some virtual machines each first write of a page is
// slow, and a reader that returns the entry in memory cannot avoid it).
double first_touch_seconds(std::uint64_t size) {
  return best_of(3, [&] {
    pubcore::Bytes fresh;
    fresh.resize(static_cast<std::size_t>(size));
    if (fresh[size / 2] != 0) std::abort();
  });
}

// The floor: raw inflate of the entry's compressed bytes into a buffer allocated beforehand.
double bare_inflate_seconds(const fs::path& book, const std::string& name) {
  auto archive = pubcore::zip::Archive::open(book.string());
  const pubcore::zip::Entry* e = archive ? archive->find(name) : nullptr;
  if (!e) return -1;
  std::ifstream in(book, std::ios::binary);
  std::vector<char> header(30);
  in.seekg(static_cast<std::streamoff>(e->local_header_offset));
  in.read(header.data(), 30);
  auto u16 = [&](int at) {
    return static_cast<unsigned>(static_cast<unsigned char>(header[at]) |
                                 (static_cast<unsigned char>(header[at + 1]) << 8));
  };
  in.seekg(static_cast<std::streamoff>(e->local_header_offset + 30 + u16(26) + u16(28)));
  std::vector<unsigned char> packed(e->compressed_size);
  in.read(reinterpret_cast<char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  std::vector<unsigned char> out(e->uncompressed_size);
  return best_of(3, [&] {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
  });
}

double read_seconds(const fs::path& book_path, const std::string& href, bool& failed) {
  pubcore::epub::Book book;
  book.source = pubcore::epub::Source::Zip(book_path.string());
  return best_of(3, [&] {
    auto bytes = pubcore::epub::read_resource(book, href);
    if (!bytes) {
      std::fprintf(stderr, "%s: %s\n", href.c_str(), bytes.error().c_str());
      failed = true;
    }
  });
}

// `into`: /dev/null, or a file in memory (so that unzip, too, leaves the whole entry in memory).
double unzip_seconds(const fs::path& book, const std::string& href, bool& failed,
                     const std::string& into = "/dev/null") {
  std::string cmd = "unzip -p '" + book.string() + "' '" + href + "' > '" + into + "'";
  return best_of(3, [&] {
    if (std::system(cmd.c_str()) != 0) failed = true;
  });
}

// Returns false when a goal is missed or something failed.
bool large_entries(const fs::path& work) {
  fs::path dir = work / "large";
  fs::create_directories(dir);
  std::ofstream(dir / "big.xhtml", std::ios::binary) << book_like_text(kLargeSize, 7);
  {
    std::string noise(kStoredSize, '\0');
    std::mt19937_64 rng(9);
    for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(&noise[i], &v, 8);
    }
    std::ofstream(dir / "big.bin", std::ios::binary) << noise;
  }
  fs::path book = work / "large.zip";
  std::string cmd = "cd '" + dir.string() + "' && zip -q -X -D '" + book.string() + "' big.xhtml && zip -q -X -D -0 '" +
                    book.string() + "' big.bin";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "zip failed\n");
    return false;
  }
  fs::remove_all(dir);
  bool failed = false;
  double ours = read_seconds(book, "big.xhtml", failed);
  double theirs = unzip_seconds(book, "big.xhtml", failed);
  double floor = bare_inflate_seconds(book, "big.xhtml");
  double touch = first_touch_seconds(kLargeSize);
  const std::string in_memory = "/dev/shm/bench-read-resource-" + std::to_string(::getpid());
  double theirs_in_memory = unzip_seconds(book, "big.xhtml", failed, in_memory);
  fs::remove(in_memory);
  double ours_stored = read_seconds(book, "big.bin", failed);
  double theirs_stored = unzip_seconds(book, "big.bin", failed);
  long peak = peak_kib_of_reading(book, "big.xhtml");
  long idle = peak_kib_of_reading(book, "");
  if (failed || peak < 0 || idle < 0) {
    std::fprintf(stderr, "large entry: a read failed\n");
    return false;
  }
  const long limit = static_cast<long>(kLargeSize / 1024) + kMemorySlackKiB;
  const double ratio = ours / theirs;
  std::printf("large deflated entry: %.1f MB\n", static_cast<double>(kLargeSize) / 1e6);
  std::printf("  read_resource:                 %.3f s\n", ours);
  std::printf(
      "    where it goes: a bare zlib inflate into a buffer written before %.3f s; the first write of a\n"
      "    fresh buffer of the entry's size %.3f s (the machine's cost of new memory)\n",
      floor, touch);
  std::printf("  unzip -p BOOK HREF >/dev/null: %.3f s\n", theirs);
  std::printf("  unzip -p BOOK HREF >/dev/shm/FILE (the entry left in memory, as read_resource does): %.3f s\n",
              theirs_in_memory);
  std::printf("  ratio (read_resource / unzip to /dev/null): %.2f (goal < 1.3)\n", ratio);
  std::printf("  ratio (read_resource / unzip into memory): %.2f\n", ours / theirs_in_memory);
  std::printf("  peak resident of a reading process: %.1f MiB (%.1f MiB before the read; goal < %.1f MiB)\n",
              peak / 1024.0, idle / 1024.0, limit / 1024.0);
  std::printf("large stored entry: %.1f MB\n", static_cast<double>(kStoredSize) / 1e6);
  std::printf("  read_resource %.3f s, unzip -p %.3f s, ratio %.2f\n", ours_stored, theirs_stored,
              ours_stored / theirs_stored);
  bool ok = ratio < 1.3 && peak < limit;
  if (!ok) std::printf("  GOAL MISSED\n");
  return ok;
}

// Child mode: read one resource and print the process's peak resident memory in KiB. The empty
// href measures the program itself, without any read.
int read_one(const char* path, const char* href) {
  if (*href) {
    pubcore::epub::Book book;
    book.source = pubcore::epub::Source::Zip(path);
    auto bytes = pubcore::epub::read_resource(book, href);
    if (!bytes) return 1;
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) std::printf("%ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--read-one") return read_one(argv[2], argv[3]);
  fs::path work = fs::temp_directory_path() / ("bench-read-resource-" + std::to_string(::getpid()));
  fs::path book_path = work / "book.epub";
  make_book(work / "src", book_path);
  const double file_mb = static_cast<double>(fs::file_size(book_path)) / 1e6;

  auto archive = pubcore::zip::Archive::open(book_path.string());
  if (!archive) {
    std::fprintf(stderr, "open: %s\n", archive.error().c_str());
    return 1;
  }
  std::vector<std::string> names;
  for (const auto& e : archive->entries()) names.push_back(e.name);
  pubcore::epub::Book book;
  book.source = pubcore::epub::Source::Zip(book_path.string());

  std::uint64_t total = 0;
  bool failed = false;
  double ours = best_of(3, [&] {
    total = 0;
    for (const auto& name : names) {
      auto bytes = pubcore::epub::read_resource(book, name);
      if (!bytes) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), bytes.error().c_str());
        failed = true;
        return;
      }
      total += bytes->size();
    }
  });
  std::string unzip_cmd = "unzip -p '" + book_path.string() + "' > /dev/null";
  double baseline = best_of(3, [&] {
    if (std::system(unzip_cmd.c_str()) != 0) failed = true;
  });
  if (failed) {
    fs::remove_all(work);
    return 1;
  }

  std::printf("book: %zu entries, %.1f MB in the file, %.1f MB of content\n", names.size(), file_mb,
              static_cast<double>(total) / 1e6);
  std::printf("read_resource, every entry: %.3f s\n", ours);
  std::printf("unzip -p BOOK > /dev/null:  %.3f s\n", baseline);
  std::printf("ratio (read_resource / unzip): %.2f\n", ours / baseline);
  bool ok = large_entries(work);
  fs::remove_all(work);
  return ok ? 0 : 1;
}
