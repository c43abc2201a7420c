// Reads every entry of a generated 2,000-entry, ~50 MB book through read_resource (which opens
// the file and reads the central directory again for every entry) and compares the time with
// `unzip -p BOOK > /dev/null` decompressing the same entries, measured side by side.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  const char* words[] = {"독서 ", "reader ", "the ", "chapter ", "page ", "<p>", "</p>\n", "light ", "river ", "한국어 "};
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
  std::string cmd = "cd '" + dir.string() + "' && zip -q -X -D -0 '" + book.string() + "' mimetype && zip -q -X -D -r -n .jpg '" +
                    book.string() + "' OEBPS";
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

}  // namespace

int main() {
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
  fs::remove_all(work);
  if (failed) return 1;

  std::printf("book: %zu entries, %.1f MB in the file, %.1f MB of content\n", names.size(), file_mb,
              static_cast<double>(total) / 1e6);
  std::printf("read_resource, every entry: %.3f s\n", ours);
  std::printf("unzip -p BOOK > /dev/null:  %.3f s\n", baseline);
  std::printf("ratio (read_resource / unzip): %.2f\n", ours / baseline);
  return 0;
}
