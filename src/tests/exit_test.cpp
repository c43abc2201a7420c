// The orderly end of the program's work, as the exit road and the wipe run it: no new work,
// transfers cancelled, running jobs waited for. Each case runs in a child process of its own,
// because the run time stops for good.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/async.hpp"
#include "app/commands.hpp"
#include "app/library.hpp"
#include "loopback_server.hpp"
#include "testsupport/book_fixture.hpp"
#include "testsupport/fake_platform.hpp"
#include "tts_tiny_voice.hpp"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using testing::AnswerBox;
using testing::FakePlatform;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

// Ends the child: 0 with `done` on standard error when every condition held, 1 with the first
// failed one otherwise.
struct Child {
  bool ok = true;
  void check(bool condition, const char* what) {
    if (ok && !condition) {
      std::fprintf(stderr, "failed: %s\n", what);
      ok = false;
    }
  }
  [[noreturn]] void end(const char* done) {
    if (ok) std::fprintf(stderr, "%s\n", done);
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
  }
};

template <class F>
bool wait_for(F condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool any_file_in(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir, ec) && fs::directory_iterator(dir, ec) != fs::directory_iterator();
}

void exit_during_download() {
  Child child;
  TempDir tmp;
  FakePlatform platform(tmp.path());
  AppState state;
  // A book that never ends arriving: a piece every few milliseconds.
  libtest::LoopbackServer server;
  server.server.Get("/book.epub", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1'000'000'000, "application/epub+zip",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               const std::string piece(4096, 'b');
                               return sink.write(piece.data(), piece.size());
                             });
  });
  server.start();
  AnswerBox answer;
  handle_command(state, platform, "open_epub_url", {{"url", server.url("/book.epub")}}, answer.responder());
  const fs::path books = tmp.path() / "local" / "books";
  child.check(wait_for([&] { return any_file_in(books); }), "the download started");

  const auto start = Clock::now();
  const bool every_job_ended = async::shutdown();
  const auto took = Clock::now() - start;
  child.check(every_job_ended, "the download's job ended");
  child.check(took < std::chrono::seconds(3), "the transfer was cancelled, not waited for");
  auto answered = answer.wait(std::chrono::seconds(1));
  child.check(answered && !answered->has_value(), "the opening answered an error");
  child.check(!any_file_in(books), "no part of the download is left");
  // Work asked for afterwards is refused, and touches nothing.
  AnswerBox late;
  handle_command(state, platform, "open_epub_url", {{"url", server.url("/book.epub")}}, late.responder());
  auto refused = late.wait(std::chrono::seconds(1));
  child.check(refused && !refused->has_value(), "later work is refused");
  child.end("download cancelled");
}

void exit_during_synthesis() {
  Child child;
  TempDir tmp;
  FakePlatform platform(tmp.path());
  AppState state;
  tts_test::copy_voice(tts_test::tiny_voice(), tmp.path() / "data" / "voices" / "supertonic-3");
  // Many chunks, each a little speech.
  std::string text;
  for (int i = 0; i < 200; ++i) text += "99 99 99 99. ";
  AnswerBox answer;
  handle_command(state, platform, "tts_synthesize",
                 {{"id", "supertonic3"}, {"text", text}, {"speed", 1.0}, {"lang", "en"}}, answer.responder());
  // The synthesis holds the engine cache while it speaks.
  child.check(wait_for([&] {
                if (!state.tts_cache.mutex.try_lock()) return true;
                state.tts_cache.mutex.unlock();
                return answer.count() > 0;
              }),
              "the synthesis started");
  const bool every_job_ended = async::shutdown();
  child.check(every_job_ended, "the synthesis ended before the pools were joined");
  child.check(state.tts_cache.mutex.try_lock(), "nothing holds the engine after the exit");
  state.tts_cache.mutex.unlock();
  // Ended between two chunks (or done already): a WAV, or the text saying why it stopped.
  auto answered = answer.wait(std::chrono::seconds(1));
  child.check(answered.has_value(), "the synthesis answered");
  child.check(answered && (answered->has_value() || answered->error() == "synthesis stopped: the program is exiting"),
              "the synthesis answered a WAV or that it stopped");
  child.end("synthesis ended");
}

void wipe_during_scan() {
  Child child;
  TempDir tmp;
  FakePlatform platform(tmp.path());
  AppState state;
  const fs::path books = tmp.path() / "local" / "books";
  fs::create_directories(books);
  // Books without metadata: the scan reads each one, and writes its sidecars.
  for (int i = 0; i < 40; ++i) testing::write_epub(books / ("b" + std::to_string(i) + ".epub"), 10);
  AnswerBox scan;
  handle_command(state, platform, "library_list", json::object(), scan.responder());
  child.check(wait_for([&] {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(books, ec))
                  if (e.path().string().ends_with(".meta.json")) return true;
                return false;
              }),
              "the scan started");
  AnswerBox wipe;
  handle_command(state, platform, "wipe_app_data", json::object(), wipe.responder());
  auto wiped = wipe.wait(std::chrono::seconds(1));
  child.check(wiped && wiped->has_value(), "the wipe answered");
  child.check(!fs::exists(tmp.path() / "local"), "the local data folder is gone");
  // Within the wipe's 300 ms before the exit, nothing recreates the library: not the scan, not a
  // new one.
  AnswerBox later;
  handle_command(state, platform, "library_list", json::object(), later.responder());
  auto refused = later.wait(std::chrono::seconds(1));
  child.check(refused && !refused->has_value(), "a later scan is refused");
  child.check(platform.wait_exit(std::chrono::seconds(5)) == 0, "the exit was asked for");
  child.check(!fs::exists(books), "the library was not recreated");
  child.end("wipe after the scan");
}

}  // namespace

TEST(OrderlyExit, DuringADownload) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_during_download(), ::testing::ExitedWithCode(0), "download cancelled");
}

TEST(OrderlyExit, DuringASynthesis) {
#ifndef TARVO_HAVE_ONNXRUNTIME
  GTEST_SKIP() << "built without ONNX Runtime";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_during_synthesis(), ::testing::ExitedWithCode(0), "synthesis ended");
}

TEST(OrderlyExit, WipeDuringALibraryScan) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(wipe_during_scan(), ::testing::ExitedWithCode(0), "wipe after the scan");
}

}  // namespace app_lib
