#include "app/commands.hpp"

#include <array>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/book_commands.hpp"

namespace app_lib {

namespace {

struct Call {
  AppState& state;
  Platform& platform;
  ArgReader args;
};

using SyncBody = Result<Answer> (*)(Call&);

Answer json_answer(json value) { return Answer{std::move(value)}; }

Result<Answer> from_json(Result<json> result) {
  if (!result) return fail(std::move(result.error()));
  return json_answer(std::move(*result));
}

// Bodies that are not part of this build yet still read their arguments, so that a caller
// gets the same argument errors now as later.
Result<Answer> not_yet(std::string_view command) { return fail(not_supported_text(command)); }

#define TRY_ARG(var, expr)                                 \
  auto var = (expr);                                       \
  if (!var) return fail(std::move(var.error()));

// --- synchronous bodies ---

Result<Answer> cmd_open_epub(Call& c) {
  TRY_ARG(path, c.args.string("path"));
  return from_json(open_epub(c.state, *path));
}

Result<Answer> cmd_open_epub_url(Call& c) {
  TRY_ARG(url, c.args.string("url"));
  TRY_ARG(sha, c.args.optional_string("sha"));
  // download.hpp: open_epub_url(c.state, c.platform, *url, *sha)
  return not_yet("open_epub_url");
}

Result<Answer> cmd_library_open(Call& c) {
  TRY_ARG(file, c.args.string("file"));
  // library.hpp: library_open(c.state, c.platform, *file)
  return not_yet("library_open");
}

Result<Answer> cmd_library_remove(Call& c) {
  TRY_ARG(file, c.args.string("file"));
  // library.hpp: library_remove(c.state, c.platform, *file)
  return not_yet("library_remove");
}

Result<Answer> cmd_annots_load(Call& c) { return from_json(annots_load(c.state)); }

Result<Answer> cmd_annots_save(Call& c) {
  TRY_ARG(text, c.args.string("json"));
  return from_json(annots_save(c.state, *text));
}

Result<Answer> cmd_wipe_app_data(Call& c) { return json_answer(wipe_app_data(c.platform)); }

Result<Answer> cmd_initial_deep_link(Call&) {
  // deeplink.hpp: initial_deep_link()
  return not_yet("initial_deep_link");
}

Result<Answer> cmd_tts_list_voices(Call&) {
  // speech: the installed voices
  return not_yet("tts_list_voices");
}

// --- asynchronous bodies: run on a task, arguments read there ---

Result<Answer> task_library_list(Call&) {
  // library.hpp: books_dir, open path copy, then list_entries on the blocking pool
  return not_yet("library_list");
}

Result<Answer> task_pick_image(Call&) {
  // the image picker of the async commands
  return not_yet("pick_image");
}

Result<Answer> task_upload_events(Call& c) {
  TRY_ARG(batch, c.args.string("batch"));
  // download.hpp: post_events(*batch) on the blocking pool
  return not_yet("upload_events");
}

Result<Answer> task_tts_install_voice(Call& c) {
  TRY_ARG(id, c.args.string("id"));
  return not_yet("tts_install_voice");
}

Result<Answer> task_tts_remove_voice(Call& c) {
  TRY_ARG(id, c.args.string("id"));
  return not_yet("tts_remove_voice");
}

Result<Answer> task_tts_synthesize(Call& c) {
  TRY_ARG(id, c.args.string("id"));
  TRY_ARG(text, c.args.string("text"));
  TRY_ARG(speed, c.args.f32("speed"));
  TRY_ARG(lang, c.args.string("lang"));
  // speech: synthesis answers the WAV bytes as Answer{Bytes}
  return not_yet("tts_synthesize");
}

#undef TRY_ARG

struct Command {
  CommandInfo info;
  SyncBody body;
};

constexpr std::array<Command, 15> kCommands{{
    {{"open_epub", Runs::Sync}, cmd_open_epub},
    {{"open_epub_url", Runs::Sync}, cmd_open_epub_url},
    {{"library_list", Runs::Async}, task_library_list},
    {{"library_open", Runs::Sync}, cmd_library_open},
    {{"library_remove", Runs::Sync}, cmd_library_remove},
    {{"annots_load", Runs::Sync}, cmd_annots_load},
    {{"annots_save", Runs::Sync}, cmd_annots_save},
    {{"pick_image", Runs::Async}, task_pick_image},
    {{"upload_events", Runs::Async}, task_upload_events},
    {{"wipe_app_data", Runs::Sync}, cmd_wipe_app_data},
    {{"initial_deep_link", Runs::Sync}, cmd_initial_deep_link},
    {{"tts_list_voices", Runs::Sync}, cmd_tts_list_voices},
    {{"tts_install_voice", Runs::Async}, task_tts_install_voice},
    {{"tts_remove_voice", Runs::Async}, task_tts_remove_voice},
    {{"tts_synthesize", Runs::Async}, task_tts_synthesize},
}};

constexpr std::array<CommandInfo, 15> kInfos = [] {
  std::array<CommandInfo, 15> infos{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) infos[i] = kCommands[i].info;
  return infos;
}();

const Command* lookup(std::string_view name) {
  for (const auto& command : kCommands)
    if (command.info.name == name) return &command;
  return nullptr;
}

// Runs one body and turns anything it throws into an error text, so the page always gets an answer.
Result<Answer> run_body(const Command& command, AppState& state, Platform& platform, const json& args) {
  try {
    Call call{state, platform, ArgReader(command.info.name, args)};
    return command.body(call);
  } catch (const std::exception& e) {
    spdlog::error("{}: {}", command.info.name, e.what());
    return fail(fmt::format("{}: {}", command.info.name, e.what()));
  } catch (...) {
    return fail(fmt::format("{}: unknown failure", command.info.name));
  }
}

// Starts a command task off the calling thread.
void spawn_task(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    spdlog::error("command task could not start: {}", e.what());
    task();
  }
}

}  // namespace

std::span<const CommandInfo> command_table() { return kInfos; }

std::optional<CommandInfo> find_command(std::string_view name) {
  if (const Command* command = lookup(name)) return command->info;
  return std::nullopt;
}

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return fmt::format("명령 {}의 인자 '{}'가 없습니다.", command, key);
}

std::string mistyped_argument_text(std::string_view command, std::string_view key, std::string_view expected) {
  return fmt::format("명령 {}의 인자 '{}'의 형식이 잘못되었습니다({} 필요).", command, key, expected);
}

std::string not_supported_text(std::string_view command) {
  return fmt::format("아직 지원하지 않는 명령입니다: {}", command);
}

const json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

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

Result<float> ArgReader::f32(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return fail(missing_argument_text(command_, key));
  if (!value->is_number()) return fail(mistyped_argument_text(command_, key, "숫자"));
  return static_cast<float>(value->get<double>());
}

bool handle_command(AppState& state, Platform& platform, const std::string& name, const json& args,
                    Responder respond) {
  const Command* command = lookup(name);
  if (command == nullptr) return false;
  if (command->info.runs == Runs::Sync) {
    respond(run_body(*command, state, platform, args));
    return true;
  }
  spawn_task([command, &state, &platform, args, respond = std::move(respond)]() mutable {
    respond(run_body(*command, state, platform, args));
  });
  return true;
}

}  // namespace app_lib
