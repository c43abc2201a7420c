// Hostile publications, each made here in a few lines: JSON nested far past any honest file,
// documents that inflate to a gigabyte, lists of a million items. Every one must give an error
// text: no crash, and no more memory than a small machine has.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <functional>
#include <string>

#include "formats_internal.hpp"
#include "pubcore/formats.hpp"
#include "pubcore/json_read.hpp"
#include "testsupport/epub_builder.hpp"

using pubcore::formats::json;
using testzip::Method;
using testzip::TempDir;
using testzip::ZipWriter;

namespace {

std::string nested_arrays(std::size_t depth, std::string_view inner = "\"x\"") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "{\"a\":";
  return out + "1" + std::string(depth, '}');
}

std::string repeated(std::string_view piece, std::size_t times, std::string_view separator = "") {
  std::string out;
  out.reserve((piece.size() + separator.size()) * times);
  for (std::size_t i = 0; i < times; ++i) {
    if (i) out += separator;
    out += piece;
  }
  return out;
}

// An EPUB with the given package document (and, when set, a navigation document "nav.xhtml").
ZipWriter epub_with(std::string opf, std::string nav = {}) {
  ZipWriter z;
  z.add("mimetype", "application/epub+zip", Method::Stored)
      .add("META-INF/container.xml", testzip::container_xml("content.opf"))
      .add("content.opf", opf)
      .add("c.xhtml", testzip::xhtml("C"));
  if (!nav.empty()) z.add("nav.xhtml", nav);
  return z;
}

std::string manifest_item(std::string_view id, std::string_view href, std::string_view properties = "") {
  return "<item id=\"" + std::string(id) + "\" href=\"" + std::string(href) +
         "\" media-type=\"application/xhtml+xml\"" +
         (properties.empty() ? "" : " properties=\"" + std::string(properties) + "\"") + "/>";
}

std::string package_with_itemrefs(std::size_t count) {
  return testzip::package_xml("<dc:title>T</dc:title>", manifest_item("c", "c.xhtml"),
                              repeated("<itemref idref=\"c\"/>", count));
}

// Opens the book at `path` and gives its error text, or "opened".
std::string open_error(const std::string& path) {
  auto book = pubcore::formats::open_any(path);
  return book ? std::string("opened") : book.error();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Opens the book in a child process whose address space is capped at 512 MiB, and gives what the
// child reported: the error text, "opened", or how the child died. AddressSanitizer reserves far
// more address space than that for its shadow memory, so a sanitized build opens the same file
// without the cap (the sanitizer then reports any overflow instead).
std::string open_error_within_512_mib(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(fds[0]);
    ::malloc_trim(0);  // what earlier tests freed, so that the limit is the reader's alone
    if (!kAddressSanitizer) {
      rlimit limit{512ull << 20, 512ull << 20};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    }
    std::string text = open_error(path);
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(4);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (WIFSIGNALED(status)) return "child killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "child exited with " + std::to_string(WEXITSTATUS(status));
  return text;
}

}  // namespace

TEST(JsonRead, DepthAndSizeBounds) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // nullptr: parses
  };
  const std::string too_deep = "JSON nested deeper than 64 levels";
  const Case cases[] = {
      {"64 nested arrays", nested_arrays(64), nullptr},
      {"65 nested arrays", nested_arrays(65), too_deep.c_str()},
      {"64 nested objects", nested_objects(64), nullptr},
      {"65 nested objects", nested_objects(65), too_deep.c_str()},
      {"a million nested arrays", nested_arrays(1000000), too_deep.c_str()},
      {"a million arrays never closed", std::string(1000000, '['), too_deep.c_str()},
      {"eight million empty objects", "[" + repeated("{}", 8000000, ",") + "]", "JSON value needs more than 64 MiB"},
  };
  for (const auto& c : cases) {
    auto parsed = pubcore::json_read::parse(c.text);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.what;
      EXPECT_EQ(parsed.error(), c.error) << c.what;
    } else {
      EXPECT_TRUE(parsed) << c.what << ": " << parsed.error();
    }
  }
  // The JSON reader's own text for what is not JSON; a check's refusal as its text.
  auto broken = pubcore::json_read::parse("{");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
  auto refused = pubcore::json_read::parse(R"({"a": 1})", [](json::parse_event_t event, std::string_view) {
    if (event == json::parse_event_t::key) throw std::runtime_error("no keys here");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no keys here");
}

// The package formats that carry JSON, each with one value nested far past the bound, where a
// reader or the library would walk it recursively.
TEST(HostilePackages, DeeplyNestedJsonIsRefused) {
  struct Case {
    const char* what;
    const char* entry;
    std::string json_text;
  };
  const Case cases[] = {
      {"W3C audiobook whose name nests 60,000 arrays", "publication.json",
       R"({"name": )" + nested_arrays(60000) + R"(, "readingOrder": ["a.mp3"]})"},
      {"Readium package with a link nested 200,000 deep", "manifest.json",
       R"({"links": [)" + nested_arrays(200000) + R"(], "readingOrder": [{"href": "a.html", "type": "text/html"}]})"},
      {"Readium package with a metadata value nested 100,000 deep", "manifest.json",
       R"({"metadata": {"title": )" + nested_arrays(100000) +
           R"(}, "readingOrder": [{"href": "a.mp3", "type": "audio/mpeg"}]})"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    ZipWriter z;
    z.add(c.entry, c.json_text).add("a.mp3", "ID3").add("a.html", "<html/>");
    const std::string path = (dir / "book.zip").string();
    z.write(path);
    EXPECT_LT(std::filesystem::file_size(path), 2000u) << c.what;
    EXPECT_EQ(open_error(path), std::string(c.entry) + " 파싱 실패: JSON nested deeper than 64 levels") << c.what;
  }
}

// Each count cap, just past it; the cap itself still opens.
TEST(HostilePackages, CountCapsGiveErrorTexts) {
  const std::size_t over = pubcore::epub::kMaxItems + 1;
  std::string nav_items = repeated("<li><a href=\"c.xhtml\">C</a></li>", over);
  std::string many_items;
  for (std::size_t i = 0; i < over; ++i) many_items += manifest_item("i" + std::to_string(i), "c.xhtml");
  std::string lpf_order = R"({"readingOrder": [)" + repeated(R"("a.mp3")", over, ",") + "]}";
  std::string rwpm_order =
      R"({"readingOrder": [)" + repeated(R"({"href": "a.mp3", "type": "audio/mpeg"})", over, ",") + "]}";
  struct Case {
    const char* what;
    ZipWriter zip;
    std::string error;
  };
  Case cases[] = {
      {"manifest items", epub_with(testzip::package_xml("", many_items, "<itemref idref=\"i0\"/>")),
       "매니페스트 항목 개수가 100000개를 넘음"},
      {"itemrefs", epub_with(package_with_itemrefs(over)), "readingOrder 항목 개수가 100000개를 넘음"},
      {"navigation entries",
       epub_with(testzip::package_xml("", manifest_item("c", "c.xhtml") + manifest_item("n", "nav.xhtml", "nav"),
                                      "<itemref idref=\"c\"/>"),
                 testzip::nav_xhtml("<nav epub:type=\"toc\"><ol>" + nav_items + "</ol></nav>")),
       "목차 항목 개수가 100000개를 넘음"},
      {"W3C audiobook reading order", ZipWriter().add("publication.json", lpf_order).add("a.mp3", "ID3"),
       "readingOrder 항목 개수가 100000개를 넘음"},
      {"Readium reading order", ZipWriter().add("manifest.json", rwpm_order).add("a.mp3", "ID3"),
       "readingOrder 항목 개수가 100000개를 넘음"},
  };
  TempDir dir;
  for (auto& c : cases) {
    const std::string path = (dir / "book.zip").string();
    c.zip.write(path);
    EXPECT_EQ(open_error(path), c.error) << c.what;
  }

  const std::string path = (dir / "at-cap.epub").string();
  epub_with(package_with_itemrefs(pubcore::epub::kMaxItems)).write(path);
  auto book = pubcore::formats::open_any(path);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->manifest["readingOrder"].size(), pubcore::epub::kMaxItems);
}

// Small files that would take gigabytes to open, each opened in a child process limited to
// 512 MiB of address space. Each file is written just before its child starts, so the child
// inherits no large buffers from the test.
TEST(HostilePackages, MemoryHostileFilesFailWithin512MiB) {
  const std::string opf_head = testzip::package_xml("", manifest_item("c", "c.xhtml"), "<itemref idref=\"c\"/>");
  const std::string two_items = manifest_item("c", "c.xhtml") + manifest_item("n", "nav.xhtml", "nav");
  struct Case {
    const char* what;
    std::function<ZipWriter()> zip;
    std::string error_start;
  };
  const Case cases[] = {
      {"a package document inflating to 1 GiB",
       [&] {
         return ZipWriter()
             .add("mimetype", "application/epub+zip", Method::Stored)
             .add("META-INF/container.xml", testzip::container_xml("content.opf"))
             .add_generated(
                 "content.opf", 1ull << 30,
                 [&](std::uint64_t at, std::string& chunk) {
                   if (at == 0) chunk = opf_head;
                   else chunk.assign(1 << 20, ' ');
                 },
                 Method::Deflate);
       },
       "구조 문서가 너무 큼: content.opf (1073741824바이트, 최대 33554432바이트)"},
      {"a package document with a million itemrefs", [] { return epub_with(package_with_itemrefs(1000000)); },
       "XML error at line "},
      {"a navigation document of 1.5 million empty list items (the table is dropped, the book opens)",
       [&] {
         return epub_with(
             testzip::package_xml("", two_items, "<itemref idref=\"c\"/>"),
             testzip::nav_xhtml("<nav epub:type=\"toc\"><ol>" + repeated("<li><a/></li>", 1500000) + "</ol></nav>"));
       },
       "opened"},
      {"a manifest of sixteen million numbers",
       [] { return ZipWriter().add("manifest.json", R"({"readingOrder": [)" + repeated("0", 16000000, ",") + "]}"); },
       "manifest.json 파싱 실패: JSON value needs more than 64 MiB"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = (dir / "book.zip").string();
    c.zip().write(path);
    EXPECT_LT(std::filesystem::file_size(path), 2u << 20) << c.what;
    const std::string result = open_error_within_512_mib(path);
    EXPECT_EQ(result.rfind(c.error_start, 0), 0u) << c.what << ": " << result;
  }
}

// Durations keep their decimal point under a locale that writes numbers with a comma, as the
// program runs once GTK has set the user's locale.
TEST(LocaleIndependence, DurationsUnderACommaDecimalLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // scripts/setup builds this locale; without it the test would prove nothing.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing: run scripts/setup";
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  struct Case {
    const char* duration;
    double seconds;
  } cases[] = {{"PT1.5S", 1.5}, {"PT1H2M3.5S", 3723.5}, {"PT0.25M", 15}, {"PT.5S", 0.5}};
  for (const auto& c : cases) {
    auto link = pubcore::formats::w3c_link(json{{"url", "a.mp3"}, {"duration", c.duration}});
    ASSERT_TRUE(link && link->contains("duration")) << c.duration;
    EXPECT_DOUBLE_EQ((*link)["duration"].get<double>(), c.seconds) << c.duration;
  }
  std::setlocale(LC_ALL, previous.c_str());
}
