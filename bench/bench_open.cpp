// Opening a book costs what its directory and package document cost, not what its content weighs.
//  1. A 500 MB book against a 5 MB book of the same structure (goal: ratio below 1.2).
//  2. A book of 5,000 entries and 1,000 spine items against `unzip -l` of the same file, both timed
//     in this run (goal: ratio below 3).
//  3. A book with one 72 MB chapter: `pubinfo BOOK HREF` (open the book, then read the chapter,
//     as the program does when it opens it) against `unzip -p BOOK HREF`, both as processes with
//     their output thrown away (goal: ratio at most 1.3), and pubinfo's peak resident memory
//     (goal: at most the chapter's size plus 32 MiB).
// Each figure is the median of interleaved runs, so both sides see the same machine state.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pubcore/formats.hpp"
#include "testsupport/epub_builder.hpp"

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

// Runs a program with its output thrown away; its time in milliseconds. Exits on failure.
double time_process(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return ms;
}

double time_unzip_list(const std::string& path) { return time_process({"unzip", "-l", path}); }

// Peak resident memory (KiB) of a program, as /usr/bin/time reports it.
long peak_kib(const std::vector<std::string>& args, const std::filesystem::path& report) {
  std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", report.string()};
  timed.insert(timed.end(), args.begin(), args.end());
  time_process(timed);
  std::ifstream in(report);
  long kib = -1;
  in >> kib;
  return kib;
}

// A book whose second spine item is one chapter of `size` bytes of prose-like text (deflated
// about as well as real text is), written in pieces.
void write_long_chapter_book(const std::filesystem::path& path, std::uint64_t size) {
  testzip::ZipWriter z;
  z.add("mimetype", "application/epub+zip", testzip::Method::Stored);
  z.add("META-INF/container.xml", testzip::container_xml("OEBPS/content.opf"));
  z.add("OEBPS/content.opf",
        testzip::package_xml("<dc:title>Long</dc:title><dc:language>ko</dc:language>",
                             R"(<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>)"
                             R"(<item id="long" href="long.xhtml" media-type="application/xhtml+xml"/>)",
                             R"(<itemref idref="a"/><itemref idref="long"/>)"));
  z.add("OEBPS/a.xhtml", testzip::xhtml("Opening"));
  static const char* const words[] = {"alpha ", "bravo ", "charlie ", "delta ",  "echo ", "foxtrot ",
                                      "golf ",  "hotel ", "india ",   "juliet ", "kilo ", "lima "};
  z.add_generated(
      "OEBPS/long.xhtml", size,
      [](std::uint64_t offset, std::string& out) {
        std::mt19937 rng(static_cast<unsigned>(offset >> 20));
        out.clear();
        while (out.size() < (1u << 20)) {
          out += "<p>";
          for (int w = 0; w < 80; ++w) out += words[rng() % 12];
          out += "</p>\n";
        }
      },
      testzip::Method::Deflate);
  z.write(path);
}

std::string chapter(int i) {
  return testzip::xhtml("Chapter " + std::to_string(i),
                        "<h1>Chapter " + std::to_string(i) + "</h1>" + std::string(1500, 'x'));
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
  z.add("OEBPS/content.opf",
        testzip::package_xml("<dc:title>Bench</dc:title><dc:language>ko</dc:language>", manifest, spine));
  z.add("OEBPS/nav.xhtml", testzip::nav_xhtml(nav));
  for (int i = 0; i < chapters; ++i) z.add("OEBPS/Text/ch" + std::to_string(i) + ".xhtml", chapter(i));
  for (int i = 0; i < images; ++i) {
    z.add_generated("OEBPS/Images/i" + std::to_string(i) + ".png", image_size,
                    [i](std::uint64_t offset, std::string& out) {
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
  const auto [ms_small, ms_large] =
      interleaved_medians(rounds, [&] { return time_open(small); }, [&] { return time_open(large); });
  std::printf("open 5 MB book:   %8.3f ms\nopen 500 MB book: %8.3f ms\nratio 500 MB / 5 MB: %.3f (goal < 1.2)\n",
              ms_small, ms_large, ms_large / ms_small);
  std::filesystem::remove(large);

  // 2. Many entries: 1,000 spine documents and 4,000 further resources.
  const auto many = (dir / "many.epub").string();
  write_book(many, 1000, 3996, 64);  // 5,000 entries in all
  const auto [ms_open, ms_unzip] =
      interleaved_medians(rounds, [&] { return time_open(many); }, [&] { return time_unzip_list(many); });
  std::printf(
      "open 5,000-entry book: %8.3f ms\nunzip -l same file:    %8.3f ms\nratio open / unzip -l: %.3f (goal < 3)\n",
      ms_open, ms_unzip, ms_open / ms_unzip);
  std::filesystem::remove(many);

  // 3. One 72 MB chapter, through the tool that opens the book and reads it as the program does.
  constexpr std::uint64_t kLongChapter = 72'000'000;
  const auto longer = (dir / "long.epub").string();
  write_long_chapter_book(longer, kLongChapter);
  const std::string pubinfo =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / "tools" / "pubinfo").string();
  const std::string href = "OEBPS/long.xhtml";
  const int process_rounds = std::max(3, rounds / 3);
  const auto [ms_pubinfo, ms_unzip_p] = interleaved_medians(
      process_rounds, [&] { return time_process({pubinfo, longer, href}); },
      [&] { return time_process({"unzip", "-p", longer, href}); });
  const long kib = peak_kib({pubinfo, longer, href}, dir / "peak.txt");
  const double limit_mib = static_cast<double>(kLongChapter) / (1 << 20) + 32;
  std::printf("book with one %.0f MB chapter (%.1f MB file):\n", kLongChapter / 1e6,
              std::filesystem::file_size(longer) / 1e6);
  std::printf("  pubinfo BOOK HREF:  %8.1f ms\n  unzip -p BOOK HREF: %8.1f ms\n  ratio: %.2f (goal <= 1.3)\n",
              ms_pubinfo, ms_unzip_p, ms_pubinfo / ms_unzip_p);
  std::printf("  pubinfo peak resident memory: %.1f MiB (goal <= %.1f MiB: the chapter plus 32 MiB)\n", kib / 1024.0,
              limit_mib);
  return 0;
}
