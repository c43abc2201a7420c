/*
 * Builds the text of two JavaScript programs by filling placeholders in raw string templates. A
 * page call gets a numbered id and a promise, travels as a window message to the relay, reaches
 * the native handler as JSON text, and comes back as a reply with the same id, which settles the
 * promise. Native events take a shorter way, from the relay's dispatch to the page's listeners.
 * The __tarvo field tells calls, replies and events apart, so both templates must agree on its
 * values.
 */
#include "platform/gtk/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "app/book_commands.hpp"
#include "app/config.hpp"
#include "tts/sound_output.hpp"

namespace app_lib::gtk {

namespace {

// A reply {"ok": 5} resolves with 5, "bytes" resolves with the decoded base64, and "err" rejects
// with its text. listen adds the callback only after the native side accepts, so a refused event
// leaves no entry behind. Each registration gets its own wrapper: the same callback given twice
// counts as two entries, and a second unlisten finds nothing to delete and sends nothing. Events
// run over a copy of the set because a callback may add or remove listeners. invoke refuses names
// with a colon, leaving the "group:name" form to operation.
const char* shim = R"JS((() => {
  "use strict";
  const ORIGIN = __ORIGIN__;
  if (window.top !== window || location.origin !== ORIGIN || window.__TARVO__) return;
  const MEDIA_BASE = __MEDIA_BASE__;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const decode = (b64) => {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(b64);
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  };

  window.addEventListener("message", (e) => {
    if (e.source !== window || e.origin !== ORIGIN) return;
    const d = e.data;
    if (!d || typeof d !== "object") return;
    if (d.__tarvo === "reply") {
      const p = pending.get(d.id);
      if (!p) return;
      pending.delete(d.id);
      let r;
      try { r = JSON.parse(d.reply); } catch { p.reject("invalid reply"); return; }
      if (r && typeof r === "object" && "err" in r) p.reject(String(r.err));
      else if (r && typeof r === "object" && "bytes" in r) p.resolve(decode(r.bytes));
      else p.resolve(r ? r.ok : null);
    } else if (d.__tarvo === "event" && typeof d.event === "string") {
      const set = listeners.get(d.event);
      if (!set || set.size === 0) return;
      let payload;
      try { payload = JSON.parse(d.payload); } catch { return; }
      for (const cb of [...set]) {
        try { cb(payload); } catch (err) { console.error(err); }
      }
    }
  });

  const call = (name, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      window.postMessage({ __tarvo: "call", id, name, args: args === undefined ? {} : args }, ORIGIN);
    } catch (err) {
      pending.delete(id);
      reject(String(err && err.message || err));
    }
  });

  const api = {
    invoke(cmd, args) {
      if (typeof cmd !== "string" || cmd.includes(":")) return Promise.reject(`unknown command: ${cmd}`);
      return call(cmd, args);
    },
    operation: (name, args) => call(String(name), args),
    async listen(event, cb) {
      if (typeof cb !== "function") throw "listen needs a function";
      event = String(event);
      await call("event:listen", { event });
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (payload) => cb(payload);
      listeners.get(event).add(entry);
      return async () => {
        const set = listeners.get(event);
        if (set && set.delete(entry)) await call("event:unlisten", { event });
      };
    },
    appVersion: () => call("app:version"),
    openFile: (filter, title) =>
      call("dialog:open", { title: title ?? "", filters: filter ? [filter] : [], multiple: false }),
    ask: (message, title, opts) =>
      call("dialog:message", {
        message: String(message), title: String(title ?? ""),
        kind: (opts && opts.kind) || "warning",
        okLabel: (opts && opts.okLabel) || "삭제",
        cancelLabel: (opts && opts.cancelLabel) || "취소",
      }).then((v) => v === true),
    log: (level, text) => call("log:write", { level: String(level), message: String(text) }).then(() => undefined),
    openUrl: (url) => call("opener:open-url", { url: String(url) }).then(() => undefined),
    mediaBase: MEDIA_BASE,
    soundOutput: __SOUND_OUTPUT__,
    mediaUrl(url) {
      const s = String(url);
      const book = __BOOK_BASE__;
      return MEDIA_BASE && s.startsWith(book) ? MEDIA_BASE + s.slice(book.length) : s;
    },
  };
  Object.defineProperty(window, "__TARVO__", { value: Object.freeze(api), enumerable: false });

  // Links meant for a new window, or clicked with Control or Shift, open in the system's browser
  // or mail or telephone program; the page itself never navigates away.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!a) return;
    const target = a.getAttribute("target");
    if (target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    if (!/^(https?|mailto|tel):/i.test(a.href)) return;
    e.preventDefault();
    api.openUrl(a.href).catch((err) => console.error(err));
  });
})();
)JS";

// Both outcomes of the native promise, and arguments that JSON cannot hold, are posted back under
// the caller's id; otherwise the page's promise would stay pending. dispatch passes its payload on
// untouched and the shim parses it, so the payload must be JSON text, not an object.
const char* relay = R"JS((() => {
  "use strict";
  const ORIGIN = __ORIGIN__;
  if (window.top !== window || location.origin !== ORIGIN) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__HANDLER__;
  if (!handler) return;
  const post = (msg) => window.postMessage(msg, ORIGIN);
  window.addEventListener("message", (e) => {
    // Only the top window itself may call: frames (of any origin) are never the source here.
    if (e.source !== window || e.origin !== ORIGIN) return;
    const d = e.data;
    if (!d || typeof d !== "object" || d.__tarvo !== "call" || typeof d.id !== "number" || typeof d.name !== "string")
      return;
    let text;
    try {
      text = JSON.stringify({ name: d.name, args: d.args === undefined ? {} : d.args });
    } catch (err) {
      post({ __tarvo: "reply", id: d.id, reply: JSON.stringify({ err: String(err && err.message || err) }) });
      return;
    }
    Promise.resolve(handler.postMessage(text)).then(
      (reply) => post({ __tarvo: "reply", id: d.id, reply: String(reply) }),
      (err) => post({ __tarvo: "reply", id: d.id, reply: JSON.stringify({ err: String(err && err.message || err) }) }));
  });
  Object.defineProperty(window, "__tarvoRelay", {
    value: Object.freeze({ dispatch: (event, payload) => post({ __tarvo: "event", event, payload }) }),
  });
})();
)JS";

// Replaces each occurrence of key, working on its own copy of the template. The key must not be
// empty, since an empty one matches at every position and the loop would not end.
std::string substitute(std::string text, const std::string& key, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains the key is not expanded
  // again.
  for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size()))
    text.replace(pos, key.size(), value);
  return text;
}

}  // namespace

std::string page_shim_script(const std::string& media_base) {
  // dump() yields a quoted and escaped string, which serves as a JavaScript literal; the template
  // therefore has no quotes around the placeholder.
  std::string s = substitute(shim, "__ORIGIN__", nlohmann::json(std::string(config::app_origin)).dump());
  s = substitute(s, "__BOOK_BASE__", nlohmann::json(std::string(kBookBaseUrl)).dump());
  // Inserted bare as a boolean literal. It is fixed when the script is built, so a device added
  // later does not change it in a loaded page.
  s = substitute(s, "__SOUND_OUTPUT__", tts::has_sound_output(tts::sound_places_of_process()) ? "true" : "false");
  // Filled last, so no later substitution scans the caller's text for placeholders.
  return substitute(s, "__MEDIA_BASE__", nlohmann::json(media_base).dump());
}

std::string relay_script() {
  std::string s = substitute(relay, "__ORIGIN__", nlohmann::json(std::string(config::app_origin)).dump());
  // Inserted without quotes because it stands as a property name, giving messageHandlers.tarvo;
  // the name must remain a valid identifier.
  return substitute(s, "__HANDLER__", bridge_handler);
}

}  // namespace app_lib::gtk
