/*
 * These tests drive the image picker, the base64 encoder and the run time that answers commands
 * away from the caller's thread. An asynchronous case hands a responder to the code under test and
 * then blocks on its AnswerBox, so the assertions run on the test thread once the answer is in.
 * FakePlatform supplies the folders and the queue of picked files, and AppState carries the open
 * book from one command to the next within a test.
 */
#include "app/async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/app.hpp"
#include "app/library.hpp"
#include "app/pick_image.hpp"
#include "library_fixtures.hpp"

using namespace app_lib;
using namespace libtest;

namespace {
// A success is turned into text as well, so a comparison with an expected error fails showing the
// value that came back instead of reading an error that is not there.
std::string error_of(const Result<json>& r) { return r ? std::string("(success) ") + r->dump() : r.error(); }
}  // namespace

TEST(PickImage, LimitsTypesAndCancel) {
  TempDir tmp;
  FakePlatform platform{LocalDataOnly{tmp.path()}};

  // Cancelled: null, with the one image filter offered.
  EXPECT_EQ(pick_image(platform), Result<json>(json(nullptr)));
  auto requests = platform.pick_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& filters = requests[0].second;
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].first, "이미지");
  EXPECT_EQ(filters[0].second, (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "webp"}));

  std::string png = tiny_png();
  // Zero bytes pad the picture to exactly kImageLimit, so the size limit is inclusive: this file
  // passes and the one below, a single byte longer, is refused. text.png has a picture's name but
  // not its contents, so the extension alone must not be enough.
  std::string at_limit = png + std::string(kImageLimit - png.size(), '\0');
  write_file(tmp.path() / "limit.png", at_limit);
  write_file(tmp.path() / "over.png", at_limit + "x");
  write_file(tmp.path() / "text.png", "hello, not a picture");

  platform.picks.push_back(tmp.path() / "limit.png");
  auto ok = pick_image(platform);
  ASSERT_TRUE(ok) << ok.error();
  std::string url = ok->get<std::string>();
  std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  // Base64 writes four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3
  // * 4 = 8 characters.
  EXPECT_EQ(url.size(), prefix.size() + (kImageLimit + 2) / 3 * 4);
  // Twelve characters hold the first nine bytes: the eight-byte PNG signature and the zero that
  // begins the next chunk's length.
  EXPECT_EQ(url.substr(prefix.size(), 12), "iVBORw0KGgoA");

  platform.picks.push_back(tmp.path() / "over.png");
  EXPECT_EQ(error_of(pick_image(platform)), "이미지가 10MB 를 넘습니다. 더 작은 이미지를 골라 주세요.");
  platform.picks.push_back(tmp.path() / "text.png");
  EXPECT_EQ(error_of(pick_image(platform)), "이미지 파일이 아닙니다.");
  platform.picks.push_back(tmp.path() / "gone.png");
  EXPECT_EQ(error_of(pick_image(platform)), "이미지를 읽지 못했습니다: No such file or directory");

  // Through the command table, answered later; nothing left to pick is a cancel.
  AppState state;
  AnswerBox answered;
  // The true result only says that the name was taken; the outcome itself arrives through the box.
  ASSERT_TRUE(handle_command(state, platform, "pick_image", json::object(), answered.responder()));
  auto answer = answered.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<json>(answer->value), json(nullptr));
}

// Lengths 0 to 6 go through each padding case twice or more. The last input has bytes above 0x7F,
// which would encode wrongly if they were sign-extended.
TEST(PickImage, Base64Vectors) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) EXPECT_EQ(base64_encode(Bytes(c.in.begin(), c.in.end())), c.out) << c.in;
}

TEST(AsyncRuntime, OpeningsRunOneAtATimeInOrder) {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0}, overlap{0};
  // Each box keeps its address while the vector grows, which matters because earlier responders
  // are already in use.
  std::vector<std::unique_ptr<AnswerBox>> answers;
  for (int i = 0; i < 6; ++i) {
    answers.push_back(std::make_unique<AnswerBox>());
    async::run_opening(answers.back()->responder(), [&, i]() -> Result<Answer> {
      // fetch_add returns the earlier count, so anything but 0 means another body is still inside.
      if (running.fetch_add(1) != 0) ++overlap;
      // Odd bodies sleep longer: run in parallel, body 2 (1 ms) would overtake body 1 (20 ms) and
      // spoil the order.
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 2 ? 20 : 1));
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      running.fetch_sub(1);
      return Answer{json(i)};
    });
  }
  for (int i = 0; i < 6; ++i) {
    auto r = answers[i]->get();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<json>(r->value), json(i));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(overlap.load(), 0);

  // A body that throws answers the run time's text instead of taking the thread down.
  AnswerBox thrown;
  async::run_blocking(thrown.responder(), []() -> Result<Answer> { throw std::runtime_error("boom"); });
  auto r = thrown.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), async::failed_task_text("boom"));
}

TEST(AsyncRuntime, LibraryCommandsAnswerLater) {
  TempDir tmp;
  FakePlatform platform{LocalDataOnly{tmp.path()}};
  AppState state;
  fs::path dir = *books_dir(platform);
  write_file(dir / "one.epub", make_epub({.title = "하나"}));
  write_file(dir / "two.epub", make_epub({.title = "둘"}));
  ASSERT_TRUE(library_open(state, platform, "two.epub"));

  AnswerBox answered;
  ASSERT_TRUE(handle_command(state, platform, "library_list", json::object(), answered.responder()));
  auto r = answered.get();
  ASSERT_TRUE(r) << r.error();
  // Library entries keep their own key order on the way to the page.
  const auto& list = std::get<nlohmann::ordered_json>(r->value);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  // The flag must be true for two.epub and false for the other entry, whatever order the list has.
  for (const auto& e : list) EXPECT_EQ(e["current"], e["file"] == "two.epub") << e.dump();

  // With no folders given, the data folder cannot be resolved. The command is still accepted, and
  // the failure comes as its answer.
  FakePlatform nowhere;
  AnswerBox failed;
  ASSERT_TRUE(handle_command(state, nowhere, "library_list", json::object(), failed.responder()));
  auto f = failed.get();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "앱 데이터 폴더를 못 찾음: unknown path");

  // Downloads and library openings through the openings lane give the same answers.
  AnswerBox opened;
  ASSERT_TRUE(handle_command(state, platform, "library_open", {{"file", "one.epub"}}, opened.responder()));
  auto o = opened.get();
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(std::get<json>(o->value), json("epub://localhost/"));
  // two.epub was open until now, so the state must already be switched when the answer arrives.
  EXPECT_EQ(open_book_path(state), dir / "one.epub");
  AnswerBox bad;
  ASSERT_TRUE(handle_command(state, platform, "open_epub_url", {{"url", "ftp://127.0.0.1/x"}}, bad.responder()));
  auto b = bad.get();
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().starts_with("Unsupported protocol")) << b.error();
}
