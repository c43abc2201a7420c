/*
 * Takes a command by name from the page to the function that does its work. The name is looked up
 * in a fixed table whose row says where the command runs; the dispatcher then either answers at
 * once or hands the work to the async run time with a copy of the arguments. Both ways run the
 * body through one wrapper, which reads arguments by key and turns a thrown exception into an
 * error text. Openings are numbered when they are asked, before anything is queued.
 */
#include "app/commands.hpp"

#include <array>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/async.hpp"
#include "app/book_commands.hpp"
#include "app/deeplink.hpp"
#include "app/download.hpp"
#include "app/library.hpp"
#include "app/pick_image.hpp"
#include "app/usage_upload.hpp"
#include "tts/commands.hpp"

namespace app_lib {

namespace {

// What a body gets for one invocation. It holds references, and `args` refers to the JSON passed
// to `run_body`, so a body must not keep any of it after returning.
struct Call {
  AppState& state;
  Platform& platform;
  ArgReader args;
  // The command's place among the openings asked (see CurrentBook::openings_asked); 0 for others.
  std::uint64_t opening = 0;
};

using Body = Result<Answer> (*)(Call&);

Answer json_answer(json value) { return Answer{std::move(value)}; }

// Passes a failure on unchanged, so the page sees the text the command itself produced, without a
// prefix or a log line.
Result<Answer> from_json(Result<json> result) {
  if (!result) return fail(std::move(result.error()));
  return json_answer(std::move(*result));
}

// Declares `var` and leaves the enclosing body on failure, so the first bad argument decides the
// error: `tts_synthesize` without both "id" and "text" reports "id". It expands to two statements
// and cannot stand as the body of an `if` without braces.
#define TRY_ARG(var, expr) \
  auto var = (expr);       \
  if (!var) return fail(std::move(var.error()));

// --- bodies; the table below says where each one runs ---

Result<Answer> cmd_open_epub(Call& c) {
  TRY_ARG(path, c.args.string("path"));
  return from_json(open_epub(c.state, *path));
}

Result<Answer> cmd_open_epub_url(Call& c) {
  TRY_ARG(url, c.args.string("url"));
  TRY_ARG(sha, c.args.optional_string("sha"));
  // This is the one body that reads the opening number; `open_epub` and `library_open` take a
  // number in `handle_command` too, but do not use it themselves.
  return from_json(open_epub_url(c.state, c.platform, *url, *sha, c.opening));
}

Result<Answer> cmd_library_open(Call& c) {
  TRY_ARG(file, c.args.string("file"));
  return from_json(library_open(c.state, c.platform, *file));
}

Result<Answer> cmd_library_remove(Call& c) {
  TRY_ARG(file, c.args.string("file"));
  return from_json(library_remove(c.state, c.platform, *file));
}

Result<Answer> cmd_annots_load(Call& c) { return from_json(annots_load(c.state)); }

Result<Answer> cmd_annots_save(Call& c) {
  TRY_ARG(text, c.args.string("json"));
  return from_json(annots_save(c.state, *text));
}

Result<Answer> cmd_wipe_app_data(Call& c) {
  // The row for this command is Sync, so the shutdown is asked on the thread that called
  // `handle_command` and not from a task of the run time being shut down.
  return json_answer(wipe_app_data(c.platform, [] { return async::shutdown(); }));
}

Result<Answer> cmd_initial_deep_link(Call& c) { return json_answer(initial_deep_link(c.state.deep_links)); }

Result<Answer> cmd_tts_list_voices(Call& c) {
  auto list = tts::list_voices_command(c.state, c.platform);
  if (!list) return fail(std::move(list.error()));
  return Answer{std::move(*list)};
}

Result<Answer> task_library_list(Call& c) {
  // The folder is resolved first, and a failure there is the answer. The open book's path goes
  // into the listing together with the folder.
  auto folder = books_dir(c.platform);
  if (!folder) return fail(folder.error());
  return Answer{entries_json(list_entries(*folder, open_book_path(c.state)))};
}

Result<Answer> task_pick_image(Call& c) { return from_json(pick_image(c.platform)); }

Result<Answer> task_upload_events(Call& c) {
  TRY_ARG(batch, c.args.string("batch"));
  return from_json(post_events(*batch));
}

Result<Answer> task_tts_install_voice(Call& c) {
  TRY_ARG(id, c.args.string("id"));
  return from_json(tts::install_voice_command(c.state, c.platform, *id));
}

Result<Answer> task_tts_remove_voice(Call& c) {
  TRY_ARG(id, c.args.string("id"));
  return from_json(tts::remove_voice_command(c.state, c.platform, *id));
}

Result<Answer> task_tts_synthesize(Call& c) {
  TRY_ARG(id, c.args.string("id"));
  TRY_ARG(text, c.args.string("text"));
  TRY_ARG(speed, c.args.f32("speed"));
  TRY_ARG(lang, c.args.string("lang"));
  auto wav = tts::synthesize_command(c.state, c.platform, *id, *text, *speed, *lang);
  if (!wav) return fail(std::move(wav.error()));
  return Answer{std::move(*wav)};
}

#undef TRY_ARG

// One row of the table: the public part, which `command_table` shows, and the body, which stays
// private to this code.
struct Command {
  CommandInfo info;
  Body body;
};

// The row count is written here and again at `kInfos`, so both change with a new row. A count
// larger than the rows would leave entries with an empty name and a null body.
constexpr std::array<Command, 15> kCommands{{
    {{"open_epub", Runs::Opening}, cmd_open_epub},
    {{"open_epub_url", Runs::Download}, cmd_open_epub_url},
    {{"library_list", Runs::Blocking}, task_library_list},
    {{"library_open", Runs::Opening}, cmd_library_open},
    {{"library_remove", Runs::Sync}, cmd_library_remove},
    {{"annots_load", Runs::Blocking}, cmd_annots_load},
    {{"annots_save", Runs::Sync}, cmd_annots_save},
    {{"pick_image", Runs::Dialog}, task_pick_image},
    {{"upload_events", Runs::Blocking}, task_upload_events},
    {{"wipe_app_data", Runs::Sync}, cmd_wipe_app_data},
    {{"initial_deep_link", Runs::Sync}, cmd_initial_deep_link},
    {{"tts_list_voices", Runs::Sync}, cmd_tts_list_voices},
    {{"tts_install_voice", Runs::Blocking}, task_tts_install_voice},
    {{"tts_remove_voice", Runs::Blocking}, task_tts_remove_voice},
    {{"tts_synthesize", Runs::Blocking}, task_tts_synthesize},
}};

// Copies the public halves while compiling, because a span needs them side by side in memory. If
// the first table outgrew this one, the write past the end would stop the build.
constexpr std::array<CommandInfo, 15> kInfos = [] {
  std::array<CommandInfo, 15> infos{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) infos[i] = kCommands[i].info;
  return infos;
}();

// Compares whole names, case included. The pointer goes into a constant table, so a queued task
// can hold it for as long as it needs.
const Command* lookup(std::string_view name) {
  for (const auto& command : kCommands)
    if (command.info.name == name) return &command;
  return nullptr;
}

// Runs one body and turns anything it throws into an error text, so the page always gets an answer.
Result<Answer> run_body(const Command& command, AppState& state, Platform& platform, const json& args,
                        std::uint64_t opening = 0) {
  try {
    // The reader gets the command's name here, which is how its error texts can name the command.
    Call call{state, platform, ArgReader(command.info.name, args), opening};
    return command.body(call);
  } catch (const std::exception& e) {
    spdlog::error("{}: {}", command.info.name, e.what());
    return fail(fmt::format("{}: {}", command.info.name, e.what()));
  } catch (...) {
    return fail(fmt::format("{}: unknown failure", command.info.name));
  }
}

}  // namespace

std::span<const CommandInfo> command_table() { return kInfos; }

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return fmt::format("명령 {}의 인자 '{}'가 없습니다.", command, key);
}

std::string mistyped_argument_text(std::string_view command, std::string_view key, std::string_view expected) {
  return fmt::format("명령 {}의 인자 '{}'의 형식이 잘못되었습니다({} 필요).", command, key, expected);
}

// Arguments that are no JSON object count as having no keys, so a command called with null reports
// its first required argument as missing. The pointer leads into `args_` and is valid only while
// that JSON lives.
const json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

// A key that is present with the value null is mistyped here, not missing, because `find` returns
// a pointer to it.
Result<std::string> ArgReader::string(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return fail(missing_argument_text(command_, key));
  if (!value->is_string()) return fail(mistyped_argument_text(command_, key, "문자열"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::optional_string(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(mistyped_argument_text(command_, key, "문자열 또는 null"));
  return std::optional<std::string>(value->get<std::string>());
}

// Integers pass as well, so 1 becomes 1.0f, while the quoted text "1.5" is refused. The value is
// read as a double and then narrowed.
Result<float> ArgReader::f32(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return fail(missing_argument_text(command_, key));
  if (!value->is_number()) return fail(mistyped_argument_text(command_, key, "숫자"));
  return static_cast<float>(value->get<double>());
}

// False means the name is unknown; `respond` has not been called then. With true, the answer was
// given already or is left to the run time.
bool handle_command(AppState& state, Platform& platform, const std::string& name, const json& args, Responder respond) {
  const Command* command = lookup(name);
  if (command == nullptr) return false;
  if (command->info.runs == Runs::Sync) {
    respond(run_body(*command, state, platform, args));
    return true;
  }
  // Everything else answers later from the run time; its arguments are read there.
  const bool opens = command->info.runs == Runs::Opening || command->info.runs == Runs::Download;
  // Counted on the calling thread, so the numbers follow the order of asking and not the order in
  // which tasks get to run. Download counts as well as Opening, which lets a download notice a
  // later opening of either kind. Other commands get 0.
  const std::uint64_t opening = opens ? ++state.current_book.openings_asked : 0;
  // `args` is copied because the task can run after the caller's JSON is gone. `state` and
  // `platform` are captured by reference and must outlive the task.
  auto body = [command, &state, &platform, args, opening] {
    return run_body(*command, state, platform, args, opening);
  };
  switch (command->info.runs) {
    case Runs::Opening:
      async::run_opening(std::move(respond), std::move(body));
      break;
    case Runs::Dialog:
      async::answer_on(async::runtime().tasks(), std::move(respond), std::move(body));
      break;
    // Takes Blocking and also Download, whose long part must not hold up the queue of openings.
    default:
      async::run_blocking(std::move(respond), std::move(body));
      break;
  }
  return true;
}

}  // namespace app_lib
