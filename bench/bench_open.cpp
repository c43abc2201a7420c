// Opening a book costs what its directory and package document cost, not what its content weighs.
//  1. A 500 MB book against a 5 MB book of the same structure (goal: ratio below 1.2).
//  2. A book of 5,000 entries and 1,000 spine items against `unzip -l` of the same file, both timed
//     in this run (goal: ratio below 3).
// Each figure is the median of interleaved runs, so both sides see the same machine state.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/epub_builder.hpp"
#include "pubcore/formats.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median times of two measurements taken in turn, `rounds` times each.
template <typename A, typename B>
std::pair<double, double> interleaved_medians(int rounds, A&& first, B&& second) {
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    a.push_back(first());
    b.push_back(second());
  }
  return {median(a), median(b)};
}

double time_open(const std::string& path) {
  const auto start = Clock::now();
  auto book = pubcore::formats::open_any(path);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!book) {
    std::fprintf(stderr, "open failed: %s\n", book.error().c_str());
    std::exit(1);
  }
  return ms;
}

double time_unzip_list(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"unzip", "-l", path.c_str(), nullptr};
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "unzip", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "cannot run unzip\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "unzip -l failed\n");
    std::exit(1);
  }
  return ms;
}

std::string chapter(int i) {
  return testzip::xhtml("Chapter " + std::to_string(i), "<h1>Chapter " + std::to_string(i) + "</h1>" +
                                                             std::string(1500, 'x'));
}

// `chapters` spine documents plus `images` stored images of `image_size` bytes each.
void write_book(const std::filesystem::path& path, int chapters, int images, std::uint64_t image_size) {
  std::string manifest, spine, nav = "<nav epub:type=\"toc\"><ol>";
  testzip::ZipWriter z;
  z.add("mimetype", "application/epub+zip", testzip::Method::Stored);
  z.add("META-INF/container.xml", testzip::container_xml("OEBPS/content.opf"));
  for (int i = 0; i < chapters; ++i) {
    const std::string name = "Text/ch" + std::to_string(i) + ".xhtml";
    manifest += "<item id=\"c" + std::to_string(i) + "\" href=\"" + name + "\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"c" + std::to_string(i) + "\"/>";
    nav += "<li><a href=\"" + name + "\">Chapter " + std::to_string(i) + "</a></li>";
  }
  nav += "</ol></nav>";
  manifest += R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)";
  for (int i = 0; i < images; ++i) {
    manifest += "<item id=\"i" + std::to_string(i) + "\" href=\"Images/i" + std::to_string(i) +
                ".png\" media-type=\"image/png\"" + (i == 0 ? " properties=\"cover-image\"" : "") + "/>";
  }
  z.add("OEBPS/content.opf", testzip::package_xml("<dc:title>Bench</dc:title><dc:language>ko</dc:language>", manifest, spine));
  z.add("OEBPS/nav.xhtml", testzip::nav_xhtml(nav));
  for (int i = 0; i < chapters; ++i) z.add("OEBPS/Text/ch" + std::to_string(i) + ".xhtml", chapter(i));
  for (int i = 0; i < images; ++i) {
    z.add_generated("OEBPS/Images/i" + std::to_string(i) + ".png", image_size, [i](std::uint64_t offset, std::string& out) {
      out.assign(1 << 20, static_cast<char>('a' + (i + offset / (1 << 20)) % 26));
    });
  }
  z.write(path);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 31;
  testzip::TempDir dir;

  // 1. Same structure, content 100 times larger.
  const auto small = (dir / "small.epub").string(), large = (dir / "large.epub").string();
  write_book(small, 50, 20, 5'000'000 / 20);
  write_book(large, 50, 20, 500'000'000 / 20);
  std::printf("book sizes: %.1f MB and %.1f MB\n", std::filesystem::file_size(small) / 1e6,
              std::filesystem::file_size(large) / 1e6);
  const auto [ms_small, ms_large] = interleaved_medians(rounds, [&] { return time_open(small); },
                                                       [&] { return time_open(large); });
  std::printf("open 5 MB book:   %8.3f ms\nopen 500 MB book: %8.3f ms\nratio 500 MB / 5 MB: %.3f (goal < 1.2)\n",
              ms_small, ms_large, ms_large / ms_small);
  std::filesystem::remove(large);

  // 2. Many entries: 1,000 spine documents and 4,000 further resources.
  const auto many = (dir / "many.epub").string();
  write_book(many, 1000, 3996, 64);  // 5,000 entries in all
  const auto [ms_open, ms_unzip] = interleaved_medians(rounds, [&] { return time_open(many); },
                                                      [&] { return time_unzip_list(many); });
  std::printf("open 5,000-entry book: %8.3f ms\nunzip -l same file:    %8.3f ms\nratio open / unzip -l: %.3f (goal < 3)\n",
              ms_open, ms_unzip, ms_open / ms_unzip);
  return 0;
}
