// Sidecars that are no regular file of their own (a link, a FIFO, a folder, a huge file) are read
// as absent without blocking and are never replaced: by the annotation commands, the library
// scan and the cover answer.
#include "app/sidecar_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/book_commands.hpp"
#include "app/library.hpp"
#include "app/scheme.hpp"
#include "library_fixtures.hpp"

using namespace app_lib;
using namespace libtest;

namespace {

// Each value is a state the sidecar path can be in before the code under test touches it. Big is a
// plain file whose length alone sets it apart from Regular.
enum class Kind { Missing, Regular, Big, LinkToFile, LinkToZero, Fifo, Folder };

// Puts a sidecar of the kind at `path`; `content` is the regular file's text.
void make_sidecar(const fs::path& path, Kind kind, const std::string& content) {
  switch (kind) {
    case Kind::Missing:
      break;
    case Kind::Regular:
      write_file(path, content);
      break;
    case Kind::Big:
      // The padding is whitespace, so "[1]" stays valid JSON and only its size can get it refused:
      // 3 + 64 = 67 bytes against a cap of 32.
      write_file(path, content + std::string(64, ' '));
      break;
    case Kind::LinkToFile:
      // The target holds the same readable text, so code that followed the link would succeed; a
      // Bad result shows that the link itself is refused.
      write_file(path.string() + ".target", content);
      fs::create_symlink(path.string() + ".target", path);
      break;
    case Kind::LinkToZero:
      // Reading /dev/zero never reaches an end, so a reader that followed this link and waited for
      // end of file would hang the test.
      fs::create_symlink("/dev/zero", path);
      break;
    case Kind::Fifo:
      // Nobody opens the other end, so a plain blocking open for reading would wait forever. A
      // failed ASSERT here leaves only this helper, not the calling test.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::Folder:
      // The inner folder keeps the sidecar non-empty, so a plain remove cannot delete it.
      fs::create_directories(path / "inside");
      break;
  }
}

// lstat looks at the path itself, so a link to a FIFO does not count, and a missing path gives
// false.
bool is_named_pipe(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

struct KindCase {
  const char* what;
  Kind kind;
  SidecarRead::Status status;
  bool replaceable;
};
// Missing and Regular may be replaced; the Bad rows may not. Missing has its own status because
// nothing is there to lose.
const KindCase kKinds[] = {
    {"missing", Kind::Missing, SidecarRead::Status::Missing, true},
    {"regular file", Kind::Regular, SidecarRead::Status::Read, true},
    {"regular file past the cap", Kind::Big, SidecarRead::Status::Bad, false},
    {"link to a regular file", Kind::LinkToFile, SidecarRead::Status::Bad, false},
    {"link to /dev/zero", Kind::LinkToZero, SidecarRead::Status::Bad, false},
    {"FIFO", Kind::Fifo, SidecarRead::Status::Bad, false},
    {"folder", Kind::Folder, SidecarRead::Status::Bad, false},
};

}  // namespace

TEST(SidecarFile, OnlyARegularFileWithinTheCapIsRead) {
  TempDir dir;
  int n = 0;
  for (const auto& c : kKinds) {
    // A fresh name for each row (s0, s1, ...) is needed because mkfifo and create_symlink fail on
    // a path that exists.
    const fs::path path = dir.path() / ("s" + std::to_string(n++));
    make_sidecar(path, c.kind, "[1]");
    const SidecarRead read = read_sidecar(path, 32);
    EXPECT_EQ(read.status, c.status) << c.what;
    EXPECT_EQ(read.text, c.status == SidecarRead::Status::Read ? "[1]" : "") << c.what;
    EXPECT_EQ(may_replace_sidecar(path, 32), c.replaceable) << c.what;
  }
}

TEST(SidecarFile, AnnotationsOfABadSidecarAreNoneAndTheSidecarStays) {
  TempDir dir;
  int n = 0;
  for (const auto& c : kKinds) {
    // The first two kinds may be replaced, and Big is too big only for the 32-byte cap passed in
    // the test above; the annotation calls take no cap.
    if (c.kind == Kind::Missing || c.kind == Kind::Regular || c.kind == Kind::Big) continue;
    const fs::path book = dir.path() / ("b" + std::to_string(n++) + ".epub");
    write_file(book, "not read here");
    const fs::path sidecar = book.string() + ".annots.json";
    make_sidecar(sidecar, c.kind, "[1]");
    AppState state;
    // The Book is built by hand, so the file's text need not be a real EPUB; its path leads to the
    // sidecar.
    open_step(state.current_book,
              pubcore::epub::Book{pubcore::epub::Source::Zip(book.string()), json::object(), {}, {}, {}, {}});
    // A bad sidecar loads as a successful null, not as an error, while saving over it must fail.
    auto load = annots_load(state);
    ASSERT_TRUE(load) << c.what << ": " << load.error();
    EXPECT_EQ(*load, json(nullptr)) << c.what;
    auto save = annots_save(state, "[2]");
    ASSERT_FALSE(save) << c.what;
    EXPECT_EQ(save.error(), "주석 저장 실패: 주석 파일이 보통 파일이 아니거나 너무 커서 그대로 둡니다") << c.what;
    // An empty array is reported as a removal, with its own error prefix, so this path needs its
    // own refusal check.
    auto removal = annots_save(state, "[]");
    ASSERT_FALSE(removal) << c.what;
    EXPECT_TRUE(removal.error().starts_with("주석 삭제 실패: ")) << c.what;
    // symlink_status does not follow links, so this checks the entry itself after both attempts.
    EXPECT_TRUE(fs::exists(fs::symlink_status(sidecar))) << c.what;
  }
}

// A FIFO or link as a book's metadata or cover sidecar: the scan answers, lists the book by its
// file name without a cover, and leaves the sidecars as they are; the cover answer is "no cover".
TEST(SidecarFile, LibraryScanAndCoverAnswerPastBadSidecars) {
  TempDir dir;
  const fs::path books = dir.path() / "local" / "books";
  fs::create_directories(books);
  // The title and cover inside the EPUB differ from what the scan should list, so "fifo" and no
  // cover below cannot have come from the book's contents.
  write_file(books / "fifo.epub", make_epub({.title = "FIFO 책", .cover = tiny_png()}));
  make_sidecar(books / "fifo.epub.meta.json", Kind::Fifo, "");
  make_sidecar(books / "fifo.epub.cover", Kind::Fifo, "");
  write_file(books / "zero.epub", make_epub({.title = "링크 책"}));
  make_sidecar(books / "zero.epub.meta.json", Kind::LinkToZero, "");
  make_sidecar(books / "zero.epub.cover", Kind::LinkToZero, "");
  make_sidecar(books / "zero.epub.unreadable.json", Kind::Fifo, "");

  auto entries = list_entries(books, std::nullopt);
  ASSERT_EQ(entries.size(), 2U);
  // Sorting by file name makes the indexes below independent of the order in which the scan
  // returns entries.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
  EXPECT_EQ(entries[0].title, "fifo");
  EXPECT_EQ(entries[1].title, "zero");
  for (const auto& e : entries) {
    EXPECT_TRUE(e.readable) << e.file;
    EXPECT_FALSE(e.cover) << e.file;
  }
  EXPECT_TRUE(is_named_pipe(books / "fifo.epub.meta.json"));
  EXPECT_TRUE(is_named_pipe(books / "fifo.epub.cover"));
  EXPECT_TRUE(fs::is_symlink(books / "zero.epub.meta.json"));
  EXPECT_TRUE(is_named_pipe(books / "zero.epub.unreadable.json"));

  // Opening the books leaves them too.
  ASSERT_TRUE(open_cached(books / "fifo.epub"));
  ASSERT_TRUE(open_cached(books / "zero.epub"));
  EXPECT_TRUE(is_named_pipe(books / "fifo.epub.meta.json"));
  EXPECT_TRUE(is_named_pipe(books / "fifo.epub.cover"));
  EXPECT_TRUE(is_named_pipe(books / "zero.epub.unreadable.json"));
  EXPECT_TRUE(fs::is_symlink(books / "zero.epub.cover"));

  FakePlatform platform{LocalDataOnly{dir.path() / "local"}};
  AppState state;
  for (const char* name : {"fifo.epub", "zero.epub"}) {
    // fifo.epub gets 404 too, although its EPUB holds a cover image.
    auto r = epub_scheme_handler(state, platform, {std::string("/~cover/") + name, {}});
    EXPECT_EQ(r.status, 404) << name;
  }
}
