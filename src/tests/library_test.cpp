#include "app/library.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

#include <fmt/core.h>

#include "app/book_commands.hpp"
#include "app/scheme.hpp"
#include "library_fixtures.hpp"
#include "pubcore/formats.hpp"

using namespace app_lib;
using namespace libtest;

namespace {

struct LibraryFolder {
  TempDir tmp;
  FakePlatform platform{LocalDataOnly{tmp.path() / "data"}};
  AppState state;
  fs::path books() { return *books_dir(platform); }
};

std::string error_of(const Result<json>& r) { return r ? std::string("(success) ") + r->dump() : r.error(); }

}  // namespace

TEST(LibraryNames, PlainNamesAndSidecars) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"book.epub", true},
      {".epub", true},
      {"a.epub.epub", true},
      {"책 1.epub", true},
      {"x.EPUB", false},
      {"book.epub.cover", false},
      {"a.epub.meta.json", false},
      {"a.epub.annots.json", false},
      {"../x.epub", false},
      {"a/b.epub", false},
      {"a\\b.epub", false},
      {std::string("a\0b.epub", 8), false},
      {"", false},
      {"..", false},
      {"notes.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_name(c.name), c.plain) << c.name;

  SidecarPaths s = sidecar_paths("/lib/책.epub");
  EXPECT_EQ(s.meta.string(), "/lib/책.epub.meta.json");
  EXPECT_EQ(s.cover.string(), "/lib/책.epub.cover");
  EXPECT_EQ(s.annots.string(), "/lib/책.epub.annots.json");
  // A path that is not UTF-8 gets sidecars named by its readable form.
  EXPECT_EQ(sidecar_paths(fs::path("/lib/\xff.epub")).meta.string(), "/lib/\xEF\xBF\xBD.epub.meta.json");

  EXPECT_EQ(cover_url("책 1.epub"), "epub://localhost/~cover/%EC%B1%85%201%2Eepub");
  EXPECT_EQ(cover_url("Ab9-_.epub"), "epub://localhost/~cover/Ab9%2D%5F%2Eepub");
}

TEST(LibraryMeta, WrittenCompactAndSortedFromTheManifest) {
  EXPECT_EQ(
      meta_text(book_meta(json::parse(R"({"metadata":{"title":"제목","author":"저자","identifier":"id:1"}})"), true)),
      R"({"author":"저자","cover":true,"identifier":"id:1","title":"제목"})");
  // Members of another type count as absent.
  EXPECT_EQ(meta_text(book_meta(json::parse(R"({"metadata":{"title":7,"author":{"name":"x"}}})"), false)),
            R"({"author":null,"cover":false,"identifier":"","title":""})");
  EXPECT_EQ(meta_text(book_meta(json::parse(R"({"metadata":[]})"), false)),
            R"({"author":null,"cover":false,"identifier":"","title":""})");
}

TEST(LibraryList, FolderOfEveryKindComparedExactly) {
  LibraryFolder lib;
  fs::path dir = lib.books();
  std::string good = make_epub({.title = "좋은 책", .author = "저자", .identifier = "urn:x:good", .cover = tiny_png()});
  write_file(dir / "a-good.epub", good);
  write_file(dir / "bad.epub", "this is not a publication");
  // A stale record is trusted: the scan does not read the book again.
  write_file(dir / "stale.epub", make_epub({.title = "New", .identifier = "urn:new"}));
  write_file(dir / "stale.epub.meta.json", R"({"author":null,"cover":false,"identifier":"urn:old","title":"Old"})");
  write_file(dir / "a.epub.epub", "x");
  write_file(dir / "a.epub.epub.meta.json", R"({"title":"Untitled","author":"","identifier":5})");
  write_file(dir / "gone.epub.meta.json", R"({"title":"Gone"})");
  write_file(dir / "z.epub.cover", tiny_png());
  write_file(dir / "notes.txt", "notes");
  write_file(dir / "x.EPUB", good);
  fs::create_directory(dir / "y.epub");
  fs::create_symlink(dir / "a-good.epub", dir / "w.epub");
  set_mtime(dir / "a-good.epub", 1700000000);
  set_mtime(dir / "bad.epub", 1700000100);
  set_mtime(dir / "stale.epub", 1600000000);
  set_mtime(dir / "a.epub.epub", 5);

  auto entries = list_entries(dir, dir / "a-good.epub");
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.file < b.file; });
  std::string expected = fmt::format(
      R"([{{"file":"a-good.epub","kind":"plain","title":"좋은 책","author":"저자","identifier":"urn:x:good",)"
      R"("fingerprint":"{}","cover":"epub://localhost/~cover/a%2Dgood%2Eepub","size":{},"openedAt":1700000000,)"
      R"("readable":true,"current":true}},)"
      R"({{"file":"a.epub.epub","kind":"plain","title":"a","author":"","identifier":"","fingerprint":"{}","cover":null,)"
      R"("size":1,"openedAt":5,"readable":true,"current":false}},)"
      R"({{"file":"bad.epub","kind":"plain","title":"bad","author":null,"identifier":"","fingerprint":"{}","cover":null,)"
      R"("size":25,"openedAt":1700000100,"readable":false,"current":false}},)"
      R"({{"file":"stale.epub","kind":"plain","title":"Old","author":null,"identifier":"urn:old","fingerprint":"{}",)"
      R"("cover":null,"size":{},"openedAt":1600000000,"readable":true,"current":false}}])",
      // The value the manifest answer carries as "x-book-fingerprint", which keys the page's data.
      book_fingerprint((dir / "a-good.epub").string()), good.size(), book_fingerprint((dir / "a.epub.epub").string()),
      book_fingerprint((dir / "bad.epub").string()), book_fingerprint((dir / "stale.epub").string()),
      fs::file_size(dir / "stale.epub"));
  EXPECT_NE(book_fingerprint((dir / "a-good.epub").string()), book_fingerprint((dir / "stale.epub").string()));
  EXPECT_EQ(entries_json(entries).dump(), expected);

  // The readable book without a record got both sidecars; the unreadable one got none.
  EXPECT_EQ(read_file(dir / "a-good.epub.meta.json"),
            R"({"author":"저자","cover":true,"identifier":"urn:x:good","title":"좋은 책"})");
  EXPECT_EQ(read_file(dir / "a-good.epub.cover"), tiny_png());
  EXPECT_FALSE(fs::exists(dir / "bad.epub.meta.json"));
  EXPECT_EQ(read_file(dir / "stale.epub.meta.json"),
            R"({"author":null,"cover":false,"identifier":"urn:old","title":"Old"})");

  // Without an open book nothing is current; a folder that cannot be listed is an empty library.
  for (const auto& e : list_entries(dir, std::nullopt)) EXPECT_FALSE(e.current) << e.file;
  EXPECT_TRUE(list_entries(lib.tmp.path() / "missing", std::nullopt).empty());

  // A record deleted (or half written) is rebuilt by the next scan.
  write_file(dir / "a-good.epub.meta.json", R"({"title":"cut sh)");
  fs::remove(dir / "a-good.epub.cover");
  auto again = list_entries(dir, std::nullopt);
  auto it = std::find_if(again.begin(), again.end(), [](auto& e) { return e.file == "a-good.epub"; });
  ASSERT_NE(it, again.end());
  EXPECT_EQ(it->title, "좋은 책");
  EXPECT_TRUE(it->readable);
  EXPECT_TRUE(it->cover.has_value());
  EXPECT_TRUE(fs::exists(dir / "a-good.epub.cover"));
}

TEST(LibraryOpen, EveryErrorText) {
  LibraryFolder lib;
  fs::path dir = lib.books();
  write_file(dir / "ok.epub", make_epub({.title = "First"}));
  write_file(dir / "bad.epub", "garbage");
  fs::create_directory(dir / "y.epub");

  // Names are refused before any file-system call: this platform has no folders at all.
  FakePlatform nowhere;
  for (std::string name : {"../x.epub", "a/b.epub", "a\\b.epub", "x.txt", "", "x.epub.cover"})
    EXPECT_EQ(error_of(library_open(lib.state, nowhere, name)), "잘못된 책 이름입니다.") << name;
  EXPECT_EQ(error_of(library_open(lib.state, nowhere, std::string("a\0.epub", 7))), "잘못된 책 이름입니다.");
  EXPECT_EQ(error_of(library_open(lib.state, nowhere, "ok.epub")), "앱 데이터 폴더를 못 찾음: unknown path");

  TempDir other;
  write_file(other.path() / "file", "");
  FakePlatform blocked{LocalDataOnly{other.path() / "file"}};
  EXPECT_EQ(error_of(library_open(lib.state, blocked, "ok.epub")), "Not a directory");

  EXPECT_EQ(error_of(library_open(lib.state, lib.platform, "nope.epub")),
            "이미 지워진 책입니다. 서재를 다시 열어 주세요.");
  EXPECT_EQ(error_of(library_open(lib.state, lib.platform, "y.epub")),
            "이미 지워진 책입니다. 서재를 다시 열어 주세요.");

  std::time_t before = std::time(nullptr);
  set_mtime(dir / "ok.epub", 1000);
  auto opened = library_open(lib.state, lib.platform, "ok.epub");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, json("epub://localhost/"));
  EXPECT_EQ(open_book_path(lib.state), dir / "ok.epub");
  EXPECT_GE(mtime_of(dir / "ok.epub"), before);
  EXPECT_TRUE(fs::exists(dir / "ok.epub.meta.json"));
  auto listed = list_entries(dir, open_book_path(lib.state));
  auto ok = std::find_if(listed.begin(), listed.end(), [](auto& e) { return e.file == "ok.epub"; });
  ASSERT_NE(ok, listed.end());
  EXPECT_GE(ok->opened_at, static_cast<std::uint64_t>(before));
  EXPECT_TRUE(ok->current);

  // A book that cannot be read answers the reader's text and leaves the open book open.
  std::string reader_text = pubcore::formats::open_any((dir / "bad.epub").string()).error();
  EXPECT_EQ(error_of(library_open(lib.state, lib.platform, "bad.epub")), reader_text);
  EXPECT_EQ(open_book_path(lib.state), dir / "ok.epub");
}

// A cover that declares more pixels than the budget (a few KB that would unpack to gigabytes) is
// never decoded: the book has no cover, and an old sidecar goes.
TEST(LibraryOpen, CoverPastThePixelBudgetIsNoCover) {
  LibraryFolder lib;
  fs::path dir = lib.books();
  write_file(dir / "h.epub", make_epub({.title = "Huge", .cover = testsupport::png_header(20000, 20000)}));
  write_file(dir / "h.epub.cover", tiny_png());
  ASSERT_TRUE(library_open(lib.state, lib.platform, "h.epub"));
  EXPECT_FALSE(fs::exists(dir / "h.epub.cover"));
  EXPECT_EQ(read_file(dir / "h.epub.meta.json"),
            R"({"author":null,"cover":false,"identifier":"urn:uuid:test-book","title":"Huge"})");
  EXPECT_FALSE(list_entries(dir, std::nullopt).at(0).cover.has_value());
}

TEST(LibraryOpen, EmptyCoverRemovesTheOldCoverSidecar) {
  LibraryFolder lib;
  fs::path dir = lib.books();
  write_file(dir / "c.epub", make_epub({.title = "Coverless", .cover = std::string()}));
  write_file(dir / "c.epub.cover", tiny_png());
  ASSERT_TRUE(library_open(lib.state, lib.platform, "c.epub"));
  EXPECT_FALSE(fs::exists(dir / "c.epub.cover"));
  EXPECT_EQ(read_file(dir / "c.epub.meta.json"),
            R"({"author":null,"cover":false,"identifier":"urn:uuid:test-book","title":"Coverless"})");
  EXPECT_FALSE(list_entries(dir, std::nullopt).at(0).cover.has_value());
}

TEST(LibraryRemove, EveryErrorText) {
  LibraryFolder lib;
  fs::path dir = lib.books();
  auto book_with_sidecars = [&](const std::string& name) {
    write_file(dir / name, make_epub({.title = name}));
    for (const char* suffix : {".meta.json", ".cover", ".annots.json"}) write_file(dir / (name + suffix), "x");
  };
  book_with_sidecars("open.epub");
  book_with_sidecars("other.epub");
  ASSERT_TRUE(library_open(lib.state, lib.platform, "open.epub"));

  FakePlatform nowhere;
  EXPECT_EQ(error_of(library_remove(lib.state, nowhere, "../open.epub")), "잘못된 책 이름입니다.");
  EXPECT_EQ(error_of(library_remove(lib.state, nowhere, "x.epub")), "앱 데이터 폴더를 못 찾음: unknown path");

  EXPECT_EQ(error_of(library_remove(lib.state, lib.platform, "open.epub")), "지금 읽는 책은 지울 수 없습니다.");
  for (const char* suffix : {"", ".meta.json", ".annots.json"})
    EXPECT_TRUE(fs::exists(dir / (std::string("open.epub") + suffix)));

  EXPECT_EQ(library_remove(lib.state, lib.platform, "other.epub"), Result<json>(json(nullptr)));
  for (const char* suffix : {"", ".meta.json", ".cover", ".annots.json"})
    EXPECT_FALSE(fs::exists(dir / (std::string("other.epub") + suffix))) << suffix;
  // Already gone: nothing to do.
  EXPECT_EQ(library_remove(lib.state, lib.platform, "other.epub"), Result<json>(json(nullptr)));

  // A deletion that fails stops the walk there; earlier files stay deleted, later ones remain.
  write_file(dir / "stuck.epub", "x");
  write_file(dir / "stuck.epub.meta.json", "{}");
  fs::create_directories(dir / "stuck.epub.cover" / "inside");
  write_file(dir / "stuck.epub.annots.json", "[]");
  EXPECT_EQ(error_of(library_remove(lib.state, lib.platform, "stuck.epub")),
            fmt::format("{} 삭제 실패: Is a directory", (dir / "stuck.epub.cover").string()));
  EXPECT_FALSE(fs::exists(dir / "stuck.epub"));
  EXPECT_FALSE(fs::exists(dir / "stuck.epub.meta.json"));
  EXPECT_TRUE(fs::exists(dir / "stuck.epub.annots.json"));
}

namespace {
// The record of an opening that never ended, as the program leaves it when it stops mid-read.
void record_interrupted_reading(const fs::path& book) {
  struct stat st{};
  ASSERT_EQ(::lstat(book.c_str(), &st), 0);
  const std::uint64_t ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ULL + st.st_mtim.tv_nsec;
  write_file(sidecar_paths(book).unreadable,
             fmt::format(R"({{"error":"{}","mtimeNs":{},"size":{}}})", kReadingInterrupted, ns, st.st_size));
}
const LibraryEntry& entry_named(const std::vector<LibraryEntry>& entries, const std::string& file) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.file == file; });
  if (it == entries.end()) throw std::runtime_error("not listed: " + file);
  return *it;
}
}  // namespace

// A book that cannot be opened, or whose opening never ended, is listed as unreadable and not read
// again at the next scan or opening; a replaced file is tried again.
TEST(LibraryList, UnreadableBooksAreRecordedAndNotReadAgain) {
  LibraryFolder lib;
  fs::path dir = lib.books();
  write_file(dir / "bad.epub", "this is not a publication");
  write_file(dir / "crashed.epub", make_epub({.title = "Fine after all"}));
  record_interrupted_reading(dir / "crashed.epub");
  write_file(dir / "good.epub", make_epub({.title = "Good"}));
  const std::string reader_text = pubcore::formats::open_any((dir / "bad.epub").string()).error();

  auto first = list_entries(dir, std::nullopt);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_FALSE(entry_named(first, "bad.epub").readable);
  EXPECT_FALSE(entry_named(first, "crashed.epub").readable);
  EXPECT_EQ(entry_named(first, "crashed.epub").title, "crashed");
  EXPECT_TRUE(entry_named(first, "good.epub").readable);
  EXPECT_EQ(recorded_failure(dir / "bad.epub"), reader_text);
  EXPECT_EQ(recorded_failure(dir / "crashed.epub"), std::string(kReadingInterrupted));
  EXPECT_FALSE(fs::exists(dir / "crashed.epub.meta.json"));  // never read
  EXPECT_FALSE(fs::exists(dir / "good.epub.unreadable.json"));

  // Opening it from the library answers the record without reading it, and changes nothing.
  const auto stamp = mtime_of(dir / "crashed.epub");
  EXPECT_EQ(error_of(library_open(lib.state, lib.platform, "crashed.epub")), std::string(kReadingInterrupted));
  EXPECT_EQ(mtime_of(dir / "crashed.epub"), stamp);
  EXPECT_FALSE(open_book_path(lib.state));

  // A new version of the file (another modification time) is read again.
  set_mtime(dir / "crashed.epub", 1700000000, 5);
  auto second = list_entries(dir, std::nullopt);
  EXPECT_TRUE(entry_named(second, "crashed.epub").readable);
  EXPECT_EQ(entry_named(second, "crashed.epub").title, "Fine after all");
  EXPECT_FALSE(fs::exists(dir / "crashed.epub.unreadable.json"));
  EXPECT_FALSE(entry_named(second, "bad.epub").readable);

  // A book replaced by one that fails loses the metadata of the old version.
  write_file(dir / "good.epub", "broken now");
  const std::string broken_text = pubcore::formats::open_any((dir / "good.epub").string()).error();
  EXPECT_EQ(error_of(library_open(lib.state, lib.platform, "good.epub")), broken_text);
  EXPECT_FALSE(fs::exists(dir / "good.epub.meta.json"));
  EXPECT_FALSE(entry_named(list_entries(dir, std::nullopt), "good.epub").readable);

  // The record goes with the book.
  ASSERT_TRUE(library_remove(lib.state, lib.platform, "bad.epub"));
  EXPECT_FALSE(fs::exists(dir / "bad.epub.unreadable.json"));
}

// The page that showed a library book ended: the book is listed as unreadable with the text given,
// its opening answers that text without reading it, no book is open; the other books are as they
// were. A book opened from outside the library gets no sidecar.
TEST(LibraryForget, TheShownBookIsMarkedAndClosed) {
  LibraryFolder lib;
  fs::path dir = lib.books();
  write_file(dir / "shown.epub", make_epub({.title = "Shown"}));
  write_file(dir / "kept.epub", make_epub({.title = "Kept"}));
  ASSERT_TRUE(library_open(lib.state, lib.platform, "kept.epub"));
  ASSERT_TRUE(library_open(lib.state, lib.platform, "shown.epub"));
  ASSERT_TRUE(fs::exists(dir / "shown.epub.meta.json"));

  forget_shown_book(lib.state, lib.platform, "not shown");
  EXPECT_FALSE(open_book_path(lib.state));
  auto listed = list_entries(dir, std::nullopt);
  EXPECT_FALSE(entry_named(listed, "shown.epub").readable);
  EXPECT_TRUE(entry_named(listed, "kept.epub").readable);
  EXPECT_EQ(entry_named(listed, "kept.epub").title, "Kept");
  EXPECT_EQ(error_of(library_open(lib.state, lib.platform, "shown.epub")), "not shown");
  EXPECT_TRUE(fs::exists(dir / "kept.epub.meta.json"));
  EXPECT_FALSE(fs::exists(dir / "kept.epub.unreadable.json"));

  // Nothing open: nothing to record.
  forget_shown_book(lib.state, lib.platform, "again");
  EXPECT_EQ(recorded_failure(dir / "shown.epub"), std::string("not shown"));

  TempDir elsewhere;
  write_file(elsewhere.path() / "loose.epub", make_epub({.title = "Loose"}));
  auto loose = pubcore::formats::open_any((elsewhere.path() / "loose.epub").string());
  ASSERT_TRUE(loose);
  open_step(lib.state.current_book, std::move(*loose));
  ASSERT_TRUE(open_book_path(lib.state));
  forget_shown_book(lib.state, lib.platform, "not shown");
  EXPECT_FALSE(open_book_path(lib.state));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "loose.epub.unreadable.json"));
}

// Removal never overlaps an opening of the same book: it is refused while the opening runs, and
// whichever comes first, no sidecar is left without its book and no opening ends on a deleted file.
TEST(LibraryRemove, NeverOverlapsAnOpening) {
  LibraryFolder lib;
  fs::path dir = lib.books();
  {
    write_file(dir / "held.epub", make_epub({.title = "Held"}));
    BookClaim opening = BookClaim::wait(dir / "held.epub");
    EXPECT_EQ(error_of(library_remove(lib.state, lib.platform, "held.epub")), std::string(kRemoveWhileOpening));
    EXPECT_TRUE(fs::exists(dir / "held.epub"));
  }
  EXPECT_TRUE(library_remove(lib.state, lib.platform, "held.epub"));

  // A book large enough that its reading takes a while, opened and removed at the same time.
  const std::string big = make_epub({.title = "Race"});
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    write_file(dir / "race.epub", big);
    std::atomic<bool> started{false};
    Result<json> opened = fail("not run");
    std::thread opener([&] {
      started = true;
      opened = library_open(lib.state, lib.platform, "race.epub");
    });
    while (!started) std::this_thread::yield();
    Result<json> removed = fail("not run");
    for (int attempt = 0; attempt < 1000; ++attempt) {
      removed = library_remove(lib.state, lib.platform, "race.epub");
      if (removed || removed.error() != kRemoveWhileOpening) break;
      std::this_thread::yield();
    }
    opener.join();
    const bool book_there = fs::exists(dir / "race.epub");
    if (opened) {
      EXPECT_TRUE(book_there) << "an opening ended on a deleted file";
      EXPECT_EQ(open_book_path(lib.state), dir / "race.epub");
    }
    if (!book_there) {
      for (const char* suffix : {".meta.json", ".cover", ".annots.json", ".unreadable.json"})
        EXPECT_FALSE(fs::exists(dir / (std::string("race.epub") + suffix))) << suffix;
    }
    // Put things back for the next round: another book open, the race book gone.
    write_file(dir / "other.epub", make_epub({.title = "Other"}));
    ASSERT_TRUE(library_open(lib.state, lib.platform, "other.epub"));
    ASSERT_TRUE(library_remove(lib.state, lib.platform, "race.epub"));
  }
}

// A record nested far past the JSON bound is no record: the scan reads the book again and writes a
// sound one, where a copy of the nested value would have crashed it.
TEST(LibraryList, DeeplyNestedRecordIsRebuilt) {
  LibraryFolder lib;
  fs::path dir = lib.books();
  write_file(dir / "a.epub", make_epub({.title = "좋은 책", .identifier = "urn:x:a"}));
  write_file(dir / "a.epub.meta.json",
             R"({"title":)" + std::string(100000, '[') + "\"x\"" + std::string(100000, ']') + "}");
  auto entries = list_entries(dir, std::nullopt);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "좋은 책");
  EXPECT_EQ(read_file(dir / "a.epub.meta.json"),
            R"({"author":null,"cover":false,"identifier":"urn:x:a","title":"좋은 책"})");
}
