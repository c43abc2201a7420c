// The boundary between the application core and the desktop platform. The core (commands, the
// epub scheme, library, downloads, deep links, speech) sees the platform only through
// `Platform`; the GTK layer implements it and calls `handle_command` and
// `epub_scheme_handler`. Tests use a fake platform.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "pubcore/result.hpp"

namespace app_lib {

using json = nlohmann::json;
using pubcore::Bytes;
using pubcore::fail;
using pubcore::Result;

// A command's success value: JSON, JSON whose records keep their own key order (library
// entries, voices), or raw bytes (the WAV of tts_synthesize).
struct Answer {
  std::variant<json, Bytes, nlohmann::ordered_json> value;
};

// The JSON text of a JSON answer (not for bytes).
inline std::string answer_json_text(const Answer& answer) {
  if (const auto* j = std::get_if<json>(&answer.value)) return j->dump(-1, ' ', false, json::error_handler_t::replace);
  if (const auto* o = std::get_if<nlohmann::ordered_json>(&answer.value))
    return o->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return "null";
}

enum class Folder { LocalData, Data, Cache, Log, Config };

using FileFilters = std::vector<std::pair<std::string, std::vector<std::string>>>;  // name, extensions

class Platform {
 public:
  virtual ~Platform() = default;
  // Sends an event to the page. Callable from any thread.
  virtual void emit(const std::string& event, const json& payload) = 0;
  // Asks the application to exit with this code. Callable from any thread.
  virtual void request_exit(int code) = 0;
  // The application's folder of this kind, or nothing when it cannot be resolved.
  virtual std::optional<std::filesystem::path> folder(Folder which) = 0;
  // The user's home folder, or nothing.
  virtual std::optional<std::filesystem::path> home() = 0;
  // Blocking native file picker; called from a worker thread. Nothing when cancelled.
  virtual std::optional<std::filesystem::path> pick_file(const std::string& title, const FileFilters& filters) = 0;
};

// Delivers one command's answer. Called exactly once, from any thread; the platform moves it
// to the main thread.
using Responder = std::function<void(Result<Answer>)>;

// The command handler: false when `name` is not one of the application's commands.
bool handle_command(AppState& state, Platform& platform, const std::string& name, const json& args, Responder respond);

// One request of the epub scheme, and its answer. Headers keep their order.
using Headers = std::vector<std::pair<std::string, std::string>>;
struct SchemeRequest {
  std::string path;  // the URL's path, still percent-encoded, leading slashes included
  Headers headers;
  // Where the book's resources are reached by this request's road: the only place its
  // documents may load anything from.
  std::string book_root = "epub://localhost/";
};
struct SchemeResponse {
  int status = 200;
  Headers headers;
  Bytes body;
};
// The answer to one request of the `epub` scheme: the open book's files, its manifest and
// positions, and library covers ("~cover/..."), which live in the platform's local data folder.
// A query left on `path` is ignored. Safe to call from any thread.
SchemeResponse epub_scheme_handler(AppState& state, Platform& platform, const SchemeRequest& request);

}  // namespace app_lib
