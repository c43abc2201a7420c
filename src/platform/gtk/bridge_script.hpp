// The two scripts injected into the top frame of the application's own origin.
//
// Page-side API, `window.__TARVO__` (frozen, present only inside the application window, top
// frame, origin app://localhost):
//   invoke(cmd, args = {}) -> Promise     an application command; resolves with its JSON answer,
//                                          or with a Uint8Array for a binary answer; rejects with
//                                          the error text (a string)
//   operation(name, args = {}) -> Promise  a platform operation "group:name" (granted ones only,
//                                          see the grant table); rejects with a text otherwise
//   listen(event, cb) -> Promise<unlisten> cb(payload) for each native event; unlisten() -> Promise
//   appVersion() -> Promise<string>
//   openFile({name, extensions}?, title?) -> Promise<string | null>   native open-file picker
//   ask(message, title, {kind, okLabel, cancelLabel}?) -> Promise<boolean>
//                                          message box; defaults: "warning", "삭제", "취소";
//                                          true only for the OK button
//   log(level, text) -> Promise<void>     one record in the native log ("error", "warn",
//                                          "info", "debug", "trace")
//   openUrl(url) -> Promise<void>         hands an http, https, mailto or tel URL to the system
//   mediaBase                              "http://127.0.0.1:PORT/TOKEN/": the open book for media
//   soundOutput                            false when the machine has no sound server or playback
//                                          device (tts/sound_output.hpp)
//   mediaUrl(url) -> string                maps "epub://localhost/x" to mediaBase + "x"; any other
//                                          URL is returned unchanged
//
// How it works: the page's world holds only the shim below, which posts requests to its own
// window. A relay in an isolated script world, the only world holding the native message
// handler, accepts a request only when the message comes from the top window itself
// (`event.source === window`), so frames of any origin cannot reach the handler.
#pragma once
#include <string>

namespace app_lib::gtk {

inline constexpr const char* bridge_world = "tarvo-bridge";
inline constexpr const char* bridge_handler = "tarvo";

std::string page_shim_script(const std::string& media_base);
std::string relay_script();

}  // namespace app_lib::gtk
