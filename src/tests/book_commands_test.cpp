// Book commands: the opening step, the annotation sidecar and the wipe of the application's data.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/book_commands.hpp"
#include "pubcore/formats.hpp"
#include "testsupport/book_fixture.hpp"
#include "testsupport/fake_platform.hpp"

namespace app_lib {
namespace {

using testing::FakePlatform;
using testing::TempDir;
namespace fs = std::filesystem;

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Replaces earlier contents. The temporary stream closes at the end of the statement, so the data
// can be read back on return.
void write_file(const fs::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Only the source path is filled in. The tests pass paths with no file behind them, so building
// the book must not depend on one.
pubcore::epub::Book book_at(const fs::path& path) {
  pubcore::epub::Book book{pubcore::epub::Source::Zip(path.string()), json::object(), {}, {}, {}, {}};
  return book;
}

// Takes the state from no book to one and then to another; the second step must displace the first
// path.
TEST(OpenStep, ReplacesTheBookAndAnswersTheBaseUrl) {
  AppState state;
  EXPECT_EQ(current_book_path(state.current_book).error(), "열린 책이 없습니다.");
  EXPECT_EQ(open_step(state.current_book, book_at("/x/one.epub")), "epub://localhost/");
  EXPECT_EQ(current_book_path(state.current_book).value(), "/x/one.epub");
  open_step(state.current_book, book_at("/x/two.epub"));
  EXPECT_EQ(current_book_path(state.current_book).value(), "/x/two.epub");
}

class AnnotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    book_ = dir_ / "some folder" / "책.epub";
    fs::create_directories(book_.parent_path());
    write_file(book_, "not read here");
    sidecar_ = book_.string() + ".annots.json";
    open_step(state_.current_book, book_at(book_));
  }
  TempDir dir_;
  AppState state_;
  fs::path book_, sidecar_;
};

TEST_F(AnnotsTest, SavedTextComesBackByteForByteBesideTheBook) {
  EXPECT_EQ(annots_load(state_).value(), json(nullptr));  // never annotated
  // The blanks at both ends and the Korean letter would reveal any trimming or rewriting of the
  // JSON on its way to disk.
  const std::string text = "  \n[{\"annotationType\":3,\"pageIndex\":0,\"value\":\"가\"}]\t\n";
  EXPECT_EQ(annots_save(state_, text).value(), json(nullptr));
  EXPECT_EQ(read_all(sidecar_), text);
  // No temporary file may be left once the save has answered.
  EXPECT_FALSE(fs::exists(sidecar_.string() + ".part"));
  // The load answers the stored text as one JSON string, not as the parsed array.
  EXPECT_EQ(annots_load(state_).value(), json(text));
  // A second save replaces the first.
  EXPECT_TRUE(annots_save(state_, "[1]").has_value());
  EXPECT_EQ(annots_load(state_).value(), json("[1]"));
}

TEST_F(AnnotsTest, EmptyListDeletesWhateverBlanksSurroundIt) {
  // The last case uses an ideographic space and a no-break space, so trimming ASCII blanks alone
  // would not recognise it as the empty list.
  for (const std::string empty : {"[]", " [] \n", "\n\t[]\r\n", "\u3000[]\u00a0"}) {
    // A fresh sidecar each round, so that every spelling has something to delete.
    write_file(sidecar_, "[1]");
    EXPECT_EQ(annots_save(state_, empty).value(), json(nullptr)) << empty;
    EXPECT_FALSE(fs::exists(sidecar_)) << empty;
  }
  // Nothing to delete is fine too.
  EXPECT_EQ(annots_save(state_, "[]").value(), json(nullptr));
  // A blank between the brackets is a text like any other.
  EXPECT_TRUE(annots_save(state_, "[ ]").has_value());
  EXPECT_EQ(read_all(sidecar_), "[ ]");
}

TEST_F(AnnotsTest, SizeLimitIsTwentyMebibytes) {
  // Builds "[1", a run of blanks and "]", exactly kAnnotsLimit bytes long. The limit is inclusive:
  // this text is saved, and one more byte is refused even though it is only a trailing blank.
  std::string text(kAnnotsLimit, ' ');
  text.front() = '[';
  text.back() = ']';
  text[1] = '1';
  EXPECT_TRUE(annots_save(state_, text).has_value());
  EXPECT_EQ(fs::file_size(sidecar_), kAnnotsLimit);
  text.push_back(' ');
  auto refused = annots_save(state_, text);
  ASSERT_FALSE(refused.has_value());
  // Both figures read 20MB because the size is shown in whole units and a single byte over does
  // not change it.
  EXPECT_EQ(refused.error(), "주석 파일이 너무 큽니다(20MB, 상한 20MB). 이미지를 줄여 주세요.");
  EXPECT_EQ(fs::file_size(sidecar_), kAnnotsLimit);  // the earlier text is kept
}

TEST_F(AnnotsTest, FailuresAnswerTheirTextsAndKeepWhatWasThere) {
  // The sidecar is a folder: it is read as none, and neither replaced nor deleted.
  fs::create_directories(fs::path(sidecar_) / "inside");
  auto load = annots_load(state_);
  ASSERT_TRUE(load.has_value()) << load.error();
  EXPECT_EQ(*load, json(nullptr));
  auto save = annots_save(state_, "[1]");
  ASSERT_FALSE(save.has_value());
  EXPECT_TRUE(save.error().starts_with("주석 저장 실패: ")) << save.error();
  auto del = annots_save(state_, "[]");
  ASSERT_FALSE(del.has_value());
  EXPECT_TRUE(del.error().starts_with("주석 삭제 실패: ")) << del.error();
  EXPECT_TRUE(fs::is_directory(fs::path(sidecar_) / "inside"));
  // Clears the path so that an ordinary file can take its place below.
  fs::remove_all(sidecar_);

  // The byte 0xFF never occurs in UTF-8. Such a sidecar is an error, unlike the folder above,
  // which loads as null.
  write_file(sidecar_, "[\"\xff\"]");
  load = annots_load(state_);
  ASSERT_FALSE(load.has_value());
  EXPECT_TRUE(load.error().starts_with("주석을 읽지 못했습니다: ")) << load.error();

  // The book's folder is gone: the temporary file cannot be written.
  open_step(state_.current_book, book_at(dir_ / "gone" / "b.epub"));
  save = annots_save(state_, "[1]");
  ASSERT_FALSE(save.has_value());
  EXPECT_TRUE(save.error().starts_with("주석 저장 실패: ")) << save.error();
}

// With no book there is no sidecar path, so saving a text and saving the empty list fail with the
// same message.
TEST(Annots, NoBookOpen) {
  AppState state;
  EXPECT_EQ(annots_load(state).error(), "열린 책이 없습니다.");
  EXPECT_EQ(annots_save(state, "[1]").error(), "열린 책이 없습니다.");
  EXPECT_EQ(annots_save(state, "[]").error(), "열린 책이 없습니다.");
}

// --- open_epub ---

TEST(OpenEpub, SuccessReplacesAndFailureKeepsThePreviousBook) {
  TempDir dir;
  AppState state;
  const fs::path first = dir / "first.epub", second = dir / "elsewhere" / "second.epub";
  fs::create_directories(second.parent_path());
  testing::write_epub(first);
  testing::write_epub(second, 3);

  EXPECT_EQ(open_epub(state, first.string()).value(), json("epub://localhost/"));
  EXPECT_EQ(current_book_path(state.current_book).value(), first.string());
  ASSERT_TRUE(annots_save(state, "[7]").has_value());
  EXPECT_TRUE(fs::exists(first.string() + ".annots.json"));

  write_file(dir / "broken.epub", "neither zip nor pdf");
  // Three ways to fail: contents of no known format, a missing file, and a folder instead of a
  // file.
  for (const fs::path& bad : {dir / "broken.epub", dir / "missing.epub", dir.path()}) {
    auto failed = open_epub(state, bad.string());
    ASSERT_FALSE(failed.has_value()) << bad;
    // The expected text comes from calling open_any directly, so the command must pass the reason
    // on unchanged.
    EXPECT_EQ(failed.error(), pubcore::formats::open_any(bad.string()).error());
    EXPECT_EQ(current_book_path(state.current_book).value(), first.string());
    // Annotations still resolve to the first book's sidecar, which shows that the failed opening
    // left the state alone.
    EXPECT_EQ(annots_load(state).value(), json("[7]"));
  }

  EXPECT_TRUE(open_epub(state, second.string()).has_value());
  EXPECT_EQ(current_book_path(state.current_book).value(), second.string());
  // Annotations follow the open book: the second has no sidecar yet, so the first one's [7] must
  // not appear.
  EXPECT_EQ(annots_load(state).value(), json(nullptr));
  ASSERT_TRUE(annots_save(state, "[8]").has_value());
  EXPECT_TRUE(fs::exists(second.string() + ".annots.json"));  // beside the book, in its own folder
}

// --- wipe_app_data ---

TEST(WipeProtection, HomeRootAndEmptyAreNeverTargets) {
  const std::optional<fs::path> home = fs::path("/home/reader");
  EXPECT_TRUE(is_wipe_protected("", home));
  EXPECT_TRUE(is_wipe_protected("/", home));
  EXPECT_TRUE(is_wipe_protected("//", home));
  EXPECT_TRUE(is_wipe_protected("/home/reader", home));
  EXPECT_TRUE(is_wipe_protected("/home/reader/", home));
  EXPECT_TRUE(is_wipe_protected("/home/reader/.local/..", home));
  EXPECT_TRUE(is_wipe_protected("/home", home));
  EXPECT_FALSE(is_wipe_protected("/home/reader/.local/share/app", home));
  EXPECT_FALSE(is_wipe_protected("/home/readers", home));
  EXPECT_FALSE(is_wipe_protected("/opt/app", home));
  EXPECT_FALSE(is_wipe_protected("/opt/app", std::nullopt));
}

TEST(WipeAppData, RemovesEveryTargetThenAsksToExit) {
  TempDir dir;
  FakePlatform platform(dir.path());
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "local" / "books");
  write_file(dir / "local" / "books" / "a.epub", "x");
  fs::create_directories(dir / "cache" / "WebKit" / "deep");
  // A target may also be a plain file; it is removed and listed like a folder.
  write_file(dir / "log", "a file, not a folder");
  fs::create_directories(dir / "config");
  // "data" does not exist; it is skipped without a word.
  // A symbolic link as a target is removed itself, not what it points to.
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere" / "keep.txt", "keep");
  fs::create_directory_symlink(dir / "elsewhere", dir / "config-link");
  // Redirects the configuration target to the link, which leaves the real "config" folder outside
  // the wipe.
  platform.folders[Folder::Config] = dir / "config-link";

  const auto start = std::chrono::steady_clock::now();
  json removed = wipe_app_data(platform);
  // The exit is only scheduled when the call returns, so the list can still reach the caller.
  EXPECT_TRUE(platform.exit_codes().empty());  // not before the answer
  // Array comparison is ordered, so this fixes the order of removal too. The missing "data" folder
  // must not be listed.
  EXPECT_EQ(removed, json::array({(dir / "local").string(), (dir / "cache").string(), (dir / "log").string(),
                                  (dir / "config-link").string()}));
  EXPECT_FALSE(fs::exists(dir / "local"));
  EXPECT_FALSE(fs::exists(dir / "cache"));
  EXPECT_FALSE(fs::exists(dir / "log"));
  // symlink_status looks at the link itself; a plain exists() follows it and would miss a link
  // left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "config-link")));
  EXPECT_EQ(read_all(dir / "elsewhere" / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(dir / "config"));  // not a target any more

  EXPECT_EQ(platform.wait_exit(std::chrono::seconds(5)), 0);
  // Measured from before the wipe, the exit must come at least 250 ms later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST(WipeAppData, NothingThereStillExits) {
  TempDir dir;
  FakePlatform platform(dir.path());
  // With nothing to remove the answer is an empty array, not an error, and the exit still follows.
  EXPECT_EQ(wipe_app_data(platform), json::array());
  EXPECT_EQ(platform.wait_exit(std::chrono::seconds(5)), 0);
}

TEST(WipeAppData, FolderResolvingToHomeIsKept) {
  TempDir dir;
  FakePlatform platform(dir.path());
  fs::create_directories(dir / "home" / "documents");
  fs::create_directories(dir / "cache");
  platform.folders[Folder::Data] = dir / "home";
  // This spelling resolves to the home folder only once ".." is worked out, so comparing the raw
  // text would let it through.
  platform.folders[Folder::Log] = dir / "home" / "documents" / "..";
  platform.folders.erase(Folder::LocalData);  // an unresolved folder is simply left out
  // Dropping one of the five folders leaves four, the two that resolve to home included:
  // protection is applied while wiping, not while listing. Of the four, those two are kept, the
  // configuration folder does not exist, and only the cache is removed.
  EXPECT_EQ(wipe_targets(platform).size(), 4u);
  EXPECT_EQ(wipe_app_data(platform), json::array({(dir / "cache").string()}));
  EXPECT_TRUE(fs::exists(dir / "home" / "documents"));
  EXPECT_EQ(platform.wait_exit(std::chrono::seconds(5)), 0);
}

}  // namespace
}  // namespace app_lib
