// Format recognition: which reader a file goes to, and the PDF book.
#include <gtest/gtest.h>

#include <fstream>

#include "pubcore/formats.hpp"
#include "testsupport/epub_builder.hpp"

using pubcore::epub::json;
namespace epub = pubcore::epub;
namespace formats = pubcore::formats;

namespace {

// Korean for "unsupported format (neither a zip container nor a PDF)". The tests compare the
// complete text, so a change of wording in the library has to be made here too.
constexpr const char* kNotZip = "지원하지 않는 형식 (zip 컨테이너도 PDF도 아님)";
// The text for a file that opens as a zip but holds none of the names listed in the brackets.
constexpr const char* kUnknownZip =
    "zip 안에서 아는 포맷 못 찾음 (container.xml/manifest.json/publication.json/ncc.html/.opf 없음)";

// Flattens a result into one string, so a single equality check covers success and failure alike:
// the error text, or the path, manifest and positions. Dumping with the replace handler keeps
// invalid UTF-8 in a manifest from throwing.
std::string outcome(const pubcore::Result<epub::Book>& r) {
  if (!r) return "error: " + r.error();
  return "book: " + r->source.path() + " " + r->manifest.dump(-1, ' ', false, json::error_handler_t::replace) +
         r->positions.json_text();
}

// Binary mode and an explicit length put the bytes on disk unchanged, including any zero bytes.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Each row builds a zip from entry names alone, then checks that open_any gives the same outcome
// as calling the expected reader directly. Most entries hold only a stub, so a reader may well
// refuse the file; its error text then serves as the thing compared.
TEST(OpenAny, ZipRecognitionTable) {
  enum class Reader { Epub, Rwpm, Lpf, Daisy202, Daisy3, Unknown };
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Reader reader;
    // The entry name handed to the two DAISY readers, spelled as in the archive. Other rows leave
    // it empty.
    std::string passed_name = {};
  };
  // The order of names is the order of entries in the zip, and it matters: with "dtb/b.OPF" before
  // "a.opf" the first is expected, while "a/ncc.html" is expected even though "book.opf" precedes
  // it.
  const Case cases[] = {
      {"container", {"mimetype", "META-INF/container.xml"}, Reader::Epub},
      {"container after manifest.json", {"manifest.json", "META-INF/container.xml"}, Reader::Epub},
      {"container and everything else",
       {"a/ncc.html", "b.opf", "publication.json", "manifest.json", "META-INF/container.xml"},
       Reader::Epub},
      {"Readium package", {"manifest.json", "c.html"}, Reader::Rwpm},
      {"Readium before LPF", {"publication.json", "manifest.json"}, Reader::Rwpm},
      {"Readium before DAISY", {"ncc.html", "manifest.json"}, Reader::Rwpm},
      {"LPF", {"audio/1.mp3", "publication.json"}, Reader::Lpf},
      {"LPF before DAISY", {"x.opf", "publication.json"}, Reader::Lpf},
      {"DAISY 2.02, upper case inside a folder",
       {"talking/NCC.HTML", "talking/a.smil"},
       Reader::Daisy202,
       "talking/NCC.HTML"},
      {"DAISY 2.02, no separator needed", {"xncc.html"}, Reader::Daisy202, "xncc.html"},
      {"DAISY 2.02 wins over an earlier .opf",
       {"book.opf", "a/ncc.html", "b/ncc.html"},
       Reader::Daisy202,
       "a/ncc.html"},
      {"DAISY 3, the first .opf", {"dtb/b.OPF", "a.opf"}, Reader::Daisy3, "dtb/b.OPF"},
      {"DAISY 3 with an EPUB-like but wrong container", {"meta-inf/container.xml", "x.opf"}, Reader::Daisy3, "x.opf"},
      {"manifest.json inside a folder", {"pub/manifest.json"}, Reader::Unknown},
      {"Manifest.json", {"Manifest.json"}, Reader::Unknown},
      {"container name in another case", {"META-INF/Container.xml", "Publication.json"}, Reader::Unknown},
      {"container name with a leading slash", {"/META-INF/container.xml"}, Reader::Unknown},
      {"nothing known", {"readme.txt", "ncc.htm", "opf"}, Reader::Unknown},
      {"empty archive", {}, Reader::Unknown},
  };
  testzip::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    testzip::ZipWriter z;
    for (const auto& name : c.names) {
      // Only the exact name gets a real container document, pointing at p.opf; a variant in
      // another case or with a leading slash gets the stub.
      if (name == "META-INF/container.xml") z.add(name, testzip::container_xml("p.opf"));
      else z.add(name, "<x/>");
    }
    // Added for EPUB rows only, since an .opf entry in an Unknown row would turn it into DAISY 3.
    if (c.reader == Reader::Epub) z.add("p.opf", testzip::package_xml("<dc:title>E</dc:title>", "", ""));
    // The counter gives each row its own file. Both sides of the comparison use this same path,
    // because the outcome text contains it.
    const std::string path = (dir / ("z" + std::to_string(n++) + ".zip")).string();
    z.write(path);

    // All readers called below except the EPUB one take an open archive.
    auto archive = pubcore::zip::Archive::open(path);
    ASSERT_TRUE(archive) << archive.error();
    std::string expected;
    switch (c.reader) {
      case Reader::Epub:
        expected = outcome(epub::parse(path));
        break;
      case Reader::Rwpm:
        expected = outcome(formats::rwpm_package(*archive, path));
        break;
      case Reader::Lpf:
        expected = outcome(formats::lpf_package(*archive, path));
        break;
      case Reader::Daisy202:
        expected = outcome(formats::daisy202(*archive, path, c.passed_name));
        break;
      case Reader::Daisy3:
        expected = outcome(formats::daisy3(*archive, path, c.passed_name));
        break;
      case Reader::Unknown:
        expected = std::string("error: ") + kUnknownZip;
        break;
    }
    EXPECT_EQ(outcome(formats::open_any(path)), expected) << c.what;
    // Without this, two identical EPUB errors would count as a match; these rows must really open.
    if (c.reader == Reader::Epub) {
      EXPECT_TRUE(expected.starts_with("book: ")) << expected;
    }
  }
}

TEST(OpenAny, FirstBytes) {
  testzip::TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    bool pdf;
  };
  // The five bytes "%PDF-" at offset 0 decide: alone they are enough, while four of them, another
  // case or one leading space are refused.
  const Case cases[] = {
      {"PDF", "%PDF-1.7\n%...", true},
      {"exactly the magic", "%PDF-", true},
      {"four bytes", "%PDF", false},
      {"lower-case magic", "%pdf-1.4 rest of it", false},
      {"magic later in the file", " %PDF-1.4", false},
      {"empty file", "", false},
      {"garbage", std::string(100, '\x50'), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto path = dir / ("f" + std::to_string(n++) + ".bin");
    write_file(path, c.bytes);
    auto book = formats::open_any(path.string());
    if (c.pdf) {
      ASSERT_TRUE(book) << c.what << ": " << book.error();
      EXPECT_FALSE(book->source.is_zip()) << c.what;
    } else {
      ASSERT_FALSE(book) << c.what;
      EXPECT_EQ(book.error(), kNotZip) << c.what;
    }
  }
}

TEST(OpenAny, FileSystemFailures) {
  testzip::TempDir dir;
  const std::string missing = (dir / "nope.pdf").string();
  auto gone = formats::open_any(missing);
  ASSERT_FALSE(gone);
  // The message quotes the path and ends with the system's text for a missing file; the .pdf
  // ending makes no difference.
  EXPECT_EQ(gone.error(), "open '" + missing + "': No such file or directory");

  auto folder = formats::open_any(dir.path().string());
  ASSERT_FALSE(folder);
  // Unlike the missing file, a directory gives the bare system text without a path.
  EXPECT_EQ(folder.error(), "Is a directory");
}

TEST(OpenAny, ReaderFailureIsPassedOnWithoutFallback) {
  // An EPUB whose container is broken is not retried as DAISY 3 although it holds an .opf.
  testzip::TempDir dir;
  testzip::ZipWriter z;
  z.add("META-INF/container.xml", "<container/>");
  z.add("book.opf", "<package/>");
  const auto path = (dir / "b.epub").string();
  z.write(path);
  auto book = formats::open_any(path);
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error(), "no rootfile in container.xml");
}

TEST(OpenAny, PdfBook) {
  testzip::TempDir dir;
  std::filesystem::create_directories(dir / "books");
  // Two dots in the name show that only the last extension is dropped, giving the title "a.b".
  const auto path = (dir / "books" / "a.b.pdf").string();
  const std::string pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  write_file(path, pdf);
  auto book = formats::open_any(path);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->source.path(), path);
  EXPECT_FALSE(book->source.is_zip());
  EXPECT_TRUE(book->generated.empty());
  EXPECT_TRUE(book->encrypted.empty());
  // Compares the whole manifest, with keys in the sorted order the JSON library writes. The path
  // is spliced in unescaped, so it must hold no character that JSON would escape. The reading
  // order uses the fixed name "publication.pdf", not the file's own.
  EXPECT_EQ(
      book->manifest.dump(),
      R"({"@context":"https://readium.org/webpub-manifest/context.jsonld",)"
      R"("links":[{"href":"manifest.json","rel":"self","type":"application/webpub+json"},)"
      R"({"href":"positions.json","rel":"http://readium.org/position-list","type":"application/vnd.readium.position-list+json"}],)"
      R"("metadata":{"conformsTo":"https://readium.org/webpub-manifest/profiles/pdf","identifier":")" +
          path +
          R"(","language":"und","title":"a.b"},)"
          R"("readingOrder":[{"href":"publication.pdf","title":"a.b","type":"application/pdf"}],"resources":[]})");
  EXPECT_EQ(book->positions.json_text(), R"({"positions":[],"total":0})");
}

TEST(OpenAny, PdfTitles) {
  testzip::TempDir dir;
  struct Case {
    std::string name;
    std::string title;
  };
  // A name that is only ".pdf" keeps it as the title, and a final dot is dropped. The lone byte E9
  // is not valid UTF-8, so it becomes the replacement character, EF BF BD.
  const Case cases[] = {
      {"report.final.pdf", "report.final"}, {".pdf", ".pdf"},           {"noext", "noext"}, {"trailing.", "trailing"},
      {"caf\xE9.pdf", "caf\xEF\xBF\xBD"},   {"책 제목.pdf", "책 제목"},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    write_file(path, "%PDF-1.7");
    auto book = formats::open_any(path.string());
    ASSERT_TRUE(book) << c.name << ": " << book.error();
    EXPECT_EQ(book->manifest["metadata"]["title"], c.title) << c.name;
    EXPECT_EQ(book->manifest["readingOrder"][0]["title"], c.title) << c.name;
  }
  // Dots and doubled slashes in the path are passed over; the identifier keeps the path as given.
  const std::string odd = dir.path().string() + "//./x.y.pdf";
  // Written under the plain path but opened through the odd spelling, which names the same file.
  write_file(dir / "x.y.pdf", "%PDF-1.7");
  auto book = formats::open_any(odd);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->manifest["metadata"]["title"], "x.y");
  EXPECT_EQ(book->manifest["metadata"]["identifier"], odd);
}

TEST(OpenAny, PdfRelativePathStaysRelative) {
  testzip::TempDir dir;
  write_file(dir / "rel.pdf", "%PDF-1.7 body");
  // Computed against the current working directory, so the test depends on where it runs only for
  // the spelling of the path.
  const auto rel = std::filesystem::relative(dir / "rel.pdf").string();
  ASSERT_FALSE(rel.starts_with("/"));
  auto book = formats::open_any(rel);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->manifest["metadata"]["identifier"], rel);
  EXPECT_EQ(book->source.path(), rel);
  // For this PDF book an empty href yields the bytes of the file itself.
  auto whole = epub::read_resource(*book, "");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(std::string(whole->begin(), whole->end()), "%PDF-1.7 body");
}
