/*
 * Carries requests from the page to native code, and replies and events back. `install_bridge`
 * connects `on_message` and injects two scripts, the relay in a script world of its own and the
 * shim in the page's. `on_message` has each name classified, then passes it to `run_operation` or
 * `handle_command`; both answer through one callback that returns to the main thread. The signal
 * handler and queued events keep a bare pointer to the Shell, so it must outlive them.
 */
#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/platform.hpp"
#include "pubcore/json_read.hpp"

namespace app_lib::gtk {

namespace {

// One pending reply to the page. Answered exactly once, on the main thread.
struct Reply {
  // Both objects are referenced because an answer may come long after `on_message` has returned. A
  // copied Reply would release them twice, so it is shared through a shared_ptr.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Reply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~Reply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Reply texts: {"ok": JSON}, {"bytes": base64} or {"err": text}.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
// The value is spliced in as finished JSON, not as a string: the text 1.0 gives {"ok":"1.0"} and
// null gives {"ok":null}.
std::string ok(const json& value) { return "{\"ok\":" + dump(value) + "}"; }
std::string err(const std::string& text) { return dump(json{{"err", text}}); }

// JSON cannot hold raw bytes, so they travel as base64: the bytes 0, 1, 2 become {"bytes":"AAEC"}.
std::string answer_body(const Result<Answer>& result) {
  if (!result) return err(result.error());
  if (const auto* bytes = std::get_if<Bytes>(&result->value)) {
    gchar* b64 = g_base64_encode(bytes->data(), bytes->size());
    std::string body = dump(json{{"bytes", b64}});
    g_free(b64);
    return body;
  }
  // Records keep their own key order: the answer's JSON text goes in as it is.
  return "{\"ok\":" + answer_json_text(*result) + "}";
}

// A missing key and a value that is not a string both read as empty text, so callers need to test
// only for that.
std::string text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void page_log(const Shell& s, const json& args) {
  std::string level = text_arg(args, "level");
  std::string message = text_arg(args, "message");
  // A media URL carries the launch token; it never goes into the log.
  if (!s.media_token.empty()) {
    // An empty token would match at every position and the loop would not end, hence the test
    // around it. Each search resumes where the last replacement was made.
    for (auto pos = message.find(s.media_token); pos != std::string::npos; pos = message.find(s.media_token, pos))
      message.replace(pos, s.media_token.size(), "…");
  }
  // An unknown or missing level is logged as info.
  auto lvl = level == "error"   ? spdlog::level::err
             : level == "warn"  ? spdlog::level::warn
             : level == "debug" ? spdlog::level::debug
             : level == "trace" ? spdlog::level::trace
                                : spdlog::level::info;
  spdlog::log(lvl, "[webview] {}", message);
}

// The answer becomes the "ok" value of the reply. An unknown name throws, and `run_operation`
// turns the exception into an "err" reply.
json window_query(Shell& s, std::string_view op) {
  GtkWindow* w = GTK_WINDOW(s.window);
  if (op == "window:title") return gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  if (op == "window:inner-size" || op == "window:outer-size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    // GTK counts in logical pixels; the scale turns them into device pixels, so 800 by 600 at
    // scale 2 is answered as 1600 by 1200. Inner and outer size get the same answer.
    int scale = gtk_widget_get_scale_factor(s.window);
    return json{{"width", width * scale}, {"height", height * scale}};
  }
  if (op == "window:scale-factor") return gtk_widget_get_scale_factor(s.window);
  // gboolean is an int; without the cast the page would receive 1 or 0 in place of true or false.
  if (op == "window:is-visible") return static_cast<bool>(gtk_widget_get_visible(s.window));
  if (op == "window:is-focused") return static_cast<bool>(gtk_window_is_active(w));
  if (op == "window:is-maximized") return static_cast<bool>(gtk_window_is_maximized(w));
  if (op == "window:is-resizable") return static_cast<bool>(gtk_window_get_resizable(w));
  if (op == "window:is-decorated") return static_cast<bool>(gtk_window_get_decorated(w));
  if (op == "window:is-closable" || op == "window:is-maximizable" || op == "window:is-minimizable" ||
      op == "window:is-enabled")
    return true;
  // Unlike the other names here, this one changes the window.
  if (op == "window:internal-toggle-maximize") {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    return nullptr;
  }
  throw std::runtime_error("operation not supported: " + std::string(op));
}

// A granted platform operation. `respond` is called once, possibly later (dialogs).
void run_operation(Shell& s, const std::string& op, const json& args, std::function<void(std::string)> respond) {
  // Each branch returns as it responds, which keeps a request from being answered twice. The
  // dialog branches hand a copy of `respond` to the dialog and return before the user has chosen.
  try {
    if (op == "app:version") return respond(ok(std::string(config::version)));
    if (op == "app:name") return respond(ok(std::string(config::product_name)));
    if (op == "app:identifier") return respond(ok(std::string(config::identifier)));
    if (op == "app:framework-version")
      return respond(ok(fmt::format("webkitgtk {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                    webkit_get_micro_version())));
    if (op == "app:supports-multiple-windows") return respond(ok(false));
    // No list of listeners is kept here; `dispatch_event` passes events to the relay without
    // asking who listens.
    if (op == "event:listen" || op == "event:unlisten") return respond(ok(nullptr));
    // Both names do the same: a target given with "event:emit-to" is not looked at.
    if (op == "event:emit" || op == "event:emit-to") {
      std::string event = text_arg(args, "event");
      if (event.empty()) return respond(err("event:emit needs a non-empty event"));
      dispatch_event(s, event, args.contains("payload") ? args["payload"] : json(nullptr));
      return respond(ok(nullptr));
    }
    if (op == "log:write") {
      page_log(s, args);
      return respond(ok(nullptr));
    }
    if (op == "dialog:message")
      return message_dialog(GTK_WINDOW(s.window), args, [respond](bool yes) { respond(ok(yes)); });
    if (op == "dialog:open" || op == "dialog:save")
      return open_dialog(GTK_WINDOW(s.window), args, op == "dialog:save", [respond](json a) { respond(ok(a)); });
    if (op == "opener:open-url") {
      std::string url = text_arg(args, "url");
      if (!config::opener_url_allowed(url)) return respond(err("opener: URL not allowed: " + url));
      std::string e;
      if (!open_with_system(url, e)) return respond(err(e));
      return respond(ok(nullptr));
    }
    // Opens the folder that holds the item: for "/books/a.epub" that is "/books". The item itself
    // is not passed on.
    if (op == "opener:reveal-item") {
      std::string path = text_arg(args, "path");
      if (path.empty() || !g_path_is_absolute(path.c_str())) return respond(err("opener: an absolute path is needed"));
      gchar* dir = g_path_get_dirname(path.c_str());
      gchar* uri = g_filename_to_uri(dir, nullptr, nullptr);
      g_free(dir);
      std::string e;
      // If no URI could be made, nothing is opened and `e` stays empty, so the reply falls back to
      // the general message.
      bool opened = uri && open_with_system(uri, e);
      g_free(uri);
      return respond(opened ? ok(nullptr) : err(e.empty() ? "opener: cannot open the folder" : e));
    }
    if (op.starts_with("window:")) return respond(ok(window_query(s, op)));
    respond(err("operation not supported: " + op));
  } catch (const std::exception& e) {
    respond(err(e.what()));
  }
}

// Returns TRUE on every path, which tells WebKit that the message is taken and that the reply may
// follow later.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  auto pending = std::make_shared<Reply>(reply, jsc_value_get_context(message));
  json request;
  {
    gchar* text = jsc_value_to_string(message);
    // Text that does not parse becomes a null value, which the object test below answers with
    // "invalid request".
    request = pubcore::json_read::parse(text ? text : "").value_or(json());
    g_free(text);
  }
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) {
    pending->send(err("invalid request"));
    return TRUE;
  }
  std::string name = request["name"].get<std::string>();
  json args = request.contains("args") ? request["args"] : json::object();
  // Each reply goes back on the main thread, whichever thread finishes the work.
  auto respond = [pending](std::string body) {
    // The queued closure holds `pending`, so the reply object lives until the text has been sent.
    run_on_main([pending, body = std::move(body)] { pending->send(body); });
  };

  // Refused and granted names are finished inside the switch; only a Command goes on to
  // `handle_command`.
  switch (config::classify(config::main_window.label, name)) {
    case config::Access::Refused:
      // The cut at 200 bytes may split a UTF-8 character, which `dump` replaces instead of
      // throwing. Its JSON quoting also keeps a line break in the name from splitting the log
      // line.
      spdlog::warn("refused operation from the page: {}", dump(json(name.substr(0, 200))));
      respond(err("operation not allowed: " + name));
      return TRUE;
    case config::Access::Granted:
      run_operation(s, name, args, respond);
      return TRUE;
    case config::Access::Command:
      break;
  }
  if (s.automation && name == "e2e_bytes") {
    // Test-only, and only under WebDriver: a binary answer travels the same road as a real one.
    Bytes bytes(args.value("length", 256));
    // The pattern runs from 0 to 255 and starts again, so byte 256 is 0.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    respond(answer_body(Answer{std::move(bytes)}));
    return TRUE;
  }
  // Which commands reached the native side, by name only (arguments may hold paths or text).
  spdlog::info("command from the page: {}", dump(json(name.substr(0, 200))));
  bool handled = false;
  // An exception must not leave this function, because its caller is GLib's C code; it becomes the
  // reply instead.
  try {
    handled = handle_command(*s.state, *s.platform, name, args,
                             [respond](Result<Answer> result) { respond(answer_body(result)); });
  } catch (const std::exception& e) {
    spdlog::error("command {} failed: {}", name, e.what());
    respond(err(e.what()));
    return TRUE;
  }
  if (!handled) respond(err("unknown command: " + name));
  return TRUE;
}

}  // namespace

// `s.media_base` is written into the shim's text here, so it must be set before this call.
void install_bridge(Shell& s) {
  webkit_user_content_manager_register_script_message_handler_with_reply(s.content, bridge_handler, bridge_world);
  // The detail after "::" limits the signal to messages sent to this one handler.
  std::string signal = std::string("script-message-with-reply-received::") + bridge_handler;
  g_signal_connect(s.content, signal.c_str(), G_CALLBACK(on_message), &s);

  // The scripts are injected only into pages of the app's origin and, by the flag below, only into
  // the top frame. The list must end with a null pointer.
  std::string allow = std::string(config::app_origin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  std::string shim = page_shim_script(s.media_base);
  std::string relay = relay_script();
  WebKitUserScript* relay_script_obj =
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, allow_list, nullptr);
  WebKitUserScript* shim_obj = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(s.content, relay_script_obj);
  webkit_user_content_manager_add_script(s.content, shim_obj);
  // The manager keeps its own references to the scripts, so ours are released.
  webkit_user_script_unref(relay_script_obj);
  webkit_user_script_unref(shim_obj);
}

// Must run on the main thread, as it calls WebKit directly. An event is dropped when there is no
// view or the view shows a page of another origin.
void dispatch_event(Shell& s, const std::string& event, const json& payload) {
  if (!s.view) return;
  const char* uri = webkit_web_view_get_uri(s.view);
  // The closing slash keeps an origin that merely begins with the same text from matching.
  std::string origin_prefix = std::string(config::app_origin) + "/";
  if (!uri || !std::string_view(uri).starts_with(origin_prefix)) return;
  // The payload is dumped twice: first to JSON text, then to a quoted string literal, so {"a":1}
  // arrives in `dispatch` as a string and not as script. When the relay is not there, the `&&`
  // makes the call do nothing.
  std::string script =
      fmt::format("globalThis.__tarvoRelay && globalThis.__tarvoRelay.dispatch({}, {});", json(event).dump(),
                  json(payload.dump(-1, ' ', false, json::error_handler_t::replace)).dump());
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()), bridge_world, nullptr,
                                      nullptr, nullptr, nullptr);
}

// May be called from another thread: event and payload are copied into the closure, since the
// caller's references may be gone when the main thread runs it.
void GtkPlatform::emit(const std::string& event, const json& payload) {
  Shell* s = &shell_;
  run_on_main([s, event, payload] { dispatch_event(*s, event, payload); });
}

}  // namespace app_lib::gtk
