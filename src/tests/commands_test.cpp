// The command handler: names, argument reading, sync and async answers.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "testsupport/book_fixture.hpp"
#include "testsupport/fake_platform.hpp"

namespace app_lib {
namespace {

using testing::AnswerBox;
using testing::FakePlatform;
using testing::TempDir;

// State and platform last for a whole test, so a book opened by one call is the one the next call
// works on. dir_ is declared first because platform_ is built from its path.
class CommandsTest : public ::testing::Test {
 protected:
  // Runs a command and waits for its one answer.
  Result<Answer> call(const std::string& name, const json& args) {
    AnswerBox box;
    EXPECT_TRUE(handle_command(state_, platform_, name, args, box.responder())) << name;
    auto answer = box.wait();
    EXPECT_TRUE(answer.has_value()) << name << " never answered";
    // If the wait ends without an answer, this returns an ordinary failure, so the caller never
    // dereferences an empty optional.
    if (!answer) return fail("no answer");
    return *answer;
  }
  // The result must hold a plain json answer; std::get throws for another alternative of the
  // variant.
  static json json_of(const Result<Answer>& r) { return std::get<json>(r->value); }

  TempDir dir_;
  FakePlatform platform_{dir_.path()};
  AppState state_;
};

// Both the order of the table and the place where each command runs are pinned, so a command added
// or moved must be entered here as well.
TEST_F(CommandsTest, TableHoldsTheFifteenCommandsWithWhereTheyRun) {
  const std::vector<std::pair<std::string, Runs>> expected = {
      {"open_epub", Runs::Opening},          {"open_epub_url", Runs::Download},    {"library_list", Runs::Blocking},
      {"library_open", Runs::Opening},       {"library_remove", Runs::Sync},       {"annots_load", Runs::Blocking},
      {"annots_save", Runs::Sync},           {"pick_image", Runs::Dialog},         {"upload_events", Runs::Blocking},
      {"wipe_app_data", Runs::Sync},         {"initial_deep_link", Runs::Sync},    {"tts_list_voices", Runs::Sync},
      {"tts_install_voice", Runs::Blocking}, {"tts_remove_voice", Runs::Blocking}, {"tts_synthesize", Runs::Blocking},
  };
  auto table = command_table();
  // Stops the test when the sizes differ, which keeps the indexing below within the table.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].first);
    EXPECT_EQ(table[i].runs, expected[i].second) << expected[i].first;
  }
}

TEST_F(CommandsTest, UnknownNamesAreNotHandledAndNeverAnswered) {
  // Names match exactly: a different case, a trailing space or a hyphen is enough to be refused.
  for (const std::string name : {"Open_epub", "OPEN_EPUB", "open_epub ", "", "plugin:log|log", "open-epub"}) {
    AnswerBox box;
    EXPECT_FALSE(handle_command(state_, platform_, name, json::object(), box.responder())) << name;
    // A refused name must leave the responder unused, so false and an answer never come together.
    EXPECT_EQ(box.count(), 0u);
  }
}

struct ArgCase {
  std::string command;
  json args;
  std::string key;
  bool missing;  // else mistyped
};

// Arguments that are null or an array count as having no keys, so the key is missing rather than
// mistyped, and so it is when its case differs, as with "Path". A key present with null is
// mistyped for a required string. Each complaint arrives as the command's answer, since call()
// also expects the name to be handled.
TEST_F(CommandsTest, MissingAndMistypedArgumentsNameKeyAndCommand) {
  const std::vector<ArgCase> cases = {
      {"open_epub", json::object(), "path", true},
      {"open_epub", nullptr, "path", true},
      {"open_epub", json::array({"/a.epub"}), "path", true},
      {"open_epub", {{"Path", "/a.epub"}}, "path", true},
      {"open_epub", {{"path", 3}}, "path", false},
      {"open_epub", {{"path", nullptr}}, "path", false},
      {"open_epub_url", {{"sha", "ab"}}, "url", true},
      {"open_epub_url", {{"url", "http://127.0.0.1/x.epub"}, {"sha", 5}}, "sha", false},
      {"library_open", {{"file", json::array()}}, "file", false},
      {"library_remove", json::object(), "file", true},
      {"annots_save", json::object(), "json", true},
      {"annots_save", {{"json", json::array()}}, "json", false},
      {"upload_events", json::object(), "batch", true},
      {"tts_install_voice", {{"id", 1}}, "id", false},
      {"tts_remove_voice", json::object(), "id", true},
      {"tts_synthesize", {{"id", "v"}, {"text", "t"}, {"lang", "ko"}}, "speed", true},
      {"tts_synthesize", {{"id", "v"}, {"text", "t"}, {"speed", "fast"}, {"lang", "ko"}}, "speed", false},
      {"tts_synthesize", {{"id", "v"}, {"speed", 1.0}, {"lang", "ko"}}, "text", true},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.args.dump();
    if (c.missing) {
      EXPECT_EQ(r.error(), missing_argument_text(c.command, c.key)) << c.args.dump();
    } else {
      // The two complaints must differ, and the mistyped one has to mention the form of the value.
      EXPECT_NE(r.error(), missing_argument_text(c.command, c.key));
      EXPECT_NE(r.error().find("형식"), std::string::npos) << r.error();
    }
    // Either way the text names the command and puts the key in quotes.
    EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("'" + c.key + "'"), std::string::npos) << r.error();
  }
}

// A null sha counts as absent, unlike a null path above.
TEST_F(CommandsTest, ShaMayBeAbsentOrNullAndExtraKeysAreIgnored) {
  for (const json& args :
       {json{{"url", "http://127.0.0.1:1/b.epub"}}, json{{"url", "http://127.0.0.1:1/b.epub"}, {"sha", nullptr}},
        json{{"url", "http://127.0.0.1:1/b.epub"}, {"sha", "00ff"}, {"extra", 1}}}) {
    auto r = call("open_epub_url", args);
    // Whether the download itself succeeds is left open. An error is acceptable as long as it does
    // not blame an argument.
    if (!r) {
      EXPECT_EQ(r.error().find("'sha'"), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find("'url'"), std::string::npos) << r.error();
    }
  }
}

TEST_F(CommandsTest, BookCommandsAnswerThroughTheHandler) {
  // The check for an open book also holds when the command comes through the handler.
  auto none = call("annots_load", json::object());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "열린 책이 없습니다.");

  const auto book = dir_ / "b.epub";
  testing::write_epub(book);
  auto opened = call("open_epub", {{"path", book.string()}, {"ignored", true}});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(json_of(opened), json("epub://localhost/"));

  // This opening fails, yet the save below succeeds, so the earlier book must still be open.
  auto failed = call("open_epub", {{"path", (dir_ / "nope.epub").string()}});
  ASSERT_FALSE(failed.has_value());

  EXPECT_EQ(json_of(call("annots_save", {{"json", "[1]"}})), json(nullptr));
  // A command that reads no arguments accepts null in their place.
  EXPECT_EQ(json_of(call("annots_load", nullptr)), json("[1]"));
}

TEST_F(CommandsTest, OpeningsFinishInTheOrderAsked) {
  std::vector<std::filesystem::path> books;
  for (int i = 0; i < 4; ++i) {
    books.push_back(dir_ / ("book" + std::to_string(i) + ".epub"));
    // The books have 40, 30, 20 and 10 chapters. If openings ran side by side, a later, smaller
    // book could finish first and an earlier one would end up current.
    testing::write_epub(books.back(), 40 - i * 10);  // earlier books take longer to read
  }
  std::vector<std::unique_ptr<AnswerBox>> boxes;
  for (const auto& book : books) {
    boxes.push_back(std::make_unique<AnswerBox>());
    ASSERT_TRUE(handle_command(state_, platform_, "open_epub", {{"path", book.string()}}, boxes.back()->responder()));
  }
  // All answers are collected before the state is read, so no opening is still under way.
  for (auto& box : boxes) ASSERT_TRUE(box->wait().has_value());
  // The open book is shared with the threads that run commands, so it is read under its mutex.
  std::lock_guard lock(state_.current_book.mutex);
  EXPECT_EQ(state_.current_book.book->source.path(), books.back().string());
}

// The wipe stops the run time for good, as the exit it leads to does: it runs in a child process.
TEST_F(CommandsTest, WipeThroughTheHandlerAnswersTheListAndExits) {
  // In this style the child starts the test program afresh rather than continuing from a fork of a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::filesystem::create_directories(dir_ / "cache");
        auto r = call("wipe_app_data", json::object());
        const bool listed = r.has_value() && json_of(r) == json::array({(dir_ / "cache").string()});
        const bool exited = platform_.wait_exit(std::chrono::seconds(5)) == 0;
        std::fprintf(stderr, "listed %d exited %d\n", listed, exited);
        std::_Exit(listed && exited ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "listed 1 exited 1");
}

}  // namespace
}  // namespace app_lib
