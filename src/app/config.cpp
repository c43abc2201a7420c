/*
 * Holds the rules for what the page may ask of the platform layer, and the settings for the
 * deep-link facility. An invocation is sorted by the form of its name first, then by the calling
 * window, then by a fixed list of operations. The check on URLs for the opener is separate: being
 * granted "opener:open-url" says nothing about the URL itself.
 */
#include "app/config.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "pubcore/text.hpp"

namespace app_lib::config {

// Desktop and mobile sections have different shapes, but both take the scheme from the same
// constant, so a change there reaches both.
nlohmann::json plugin_settings() {
  return nlohmann::json{{"deep-link",
                         {{"desktop", {{"schemes", {std::string(deep_link_scheme)}}}},
                          {"mobile", nlohmann::json::array({{{"scheme", {std::string(deep_link_scheme)}}}})}}}};
}

const std::vector<std::string_view>& granted_operations() {
  // Built at the first call and kept for the whole run, so the returned reference stays valid. The
  // views point at string literals; a text put together at run time would have to be stored
  // elsewhere.
  static const std::vector<std::string_view> ops = {
      // application
      "app:version", "app:name", "app:identifier", "app:framework-version", "app:bundle-type",
      "app:supports-multiple-windows", "app:register-listener", "app:remove-listener",
      // events
      "event:emit", "event:emit-to", "event:listen", "event:unlisten",
      // images
      "image:new", "image:from-bytes", "image:from-path", "image:rgba", "image:size",
      // log
      "log:write",
      // menus
      "menu:new", "menu:create-default", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove-at",
      "menu:items", "menu:get", "menu:popup", "menu:text", "menu:set-text", "menu:is-enabled", "menu:set-enabled",
      "menu:is-checked", "menu:set-checked", "menu:set-accelerator", "menu:set-icon", "menu:set-as-app-menu",
      "menu:set-as-window-menu", "menu:set-as-help-menu", "menu:set-as-windows-menu",
      // paths
      "path:resolve", "path:resolve-directory", "path:normalize", "path:join", "path:dirname", "path:extname",
      "path:basename", "path:is-absolute",
      // resources
      "resources:close",
      // tray
      "tray:new", "tray:get-by-id", "tray:remove-by-id", "tray:set-icon", "tray:set-icon-as-template",
      "tray:set-icon-with-as-template", "tray:set-menu", "tray:set-show-menu-on-left-click", "tray:set-temp-dir-path",
      "tray:set-title", "tray:set-tooltip", "tray:set-visible",
      // web view
      "webview:get-all", "webview:position", "webview:size", "webview:toggle-devtools",
      // window: read-only queries and the internal maximise toggle; nothing else that changes it
      "window:title", "window:theme", "window:inner-position", "window:outer-position", "window:inner-size",
      "window:outer-size", "window:scale-factor", "window:cursor-position", "window:current-monitor",
      "window:primary-monitor", "window:available-monitors", "window:monitor-from-point", "window:get-all",
      "window:activity-name", "window:scene-identifier", "window:is-always-on-top", "window:is-closable",
      "window:is-decorated", "window:is-enabled", "window:is-focused", "window:is-fullscreen", "window:is-maximizable",
      "window:is-maximized", "window:is-minimizable", "window:is-minimized", "window:is-resizable", "window:is-visible",
      "window:internal-toggle-maximize",
      // dialogs
      "dialog:message", "dialog:open", "dialog:save",
      // opener
      "opener:open-url", "opener:reveal-item"};
  return ops;
}

// The colon test comes first, so "open_epub" is a Command from whichever window it comes, even if
// no such command exists. "window:title" is Granted from "main" and Refused from another window.
// An application command must therefore have no colon in its name.
Access classify(std::string_view window_label, std::string_view name) {
  if (name.find(':') == std::string_view::npos) return Access::Command;
  if (window_label != main_window.label) return Access::Refused;
  const auto& ops = granted_operations();
  // Whole names are compared, with no wildcard or group grant: "window:close" is refused although
  // other window operations are listed.
  return std::find(ops.begin(), ops.end(), name) != ops.end() ? Access::Granted : Access::Refused;
}

bool opener_url_allowed(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = pubcore::text::lower_ascii(url.substr(0, colon));
  // Something must follow the colon: "tel:1" passes, while "mailto:" is refused.
  if (scheme == "mailto" || scheme == "tel") return colon + 1 < url.size();
  if (scheme == "http" || scheme == "https") {
    auto rest = url.substr(colon + 1);
    return rest.size() > 2 && rest.starts_with("//");
  }
  // Any other scheme ends here, "file" for example, so a new one has to be added above to be let
  // through.
  return false;
}

}  // namespace app_lib::config
