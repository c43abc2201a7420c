// The web process's bounds and its end. Book content runs in the one web process; a document
// that grows without end (a drawing fanning out, pictures decoded larger than the screen) must
// end that process at a limit of its own, not take the whole machine. When it ends, for that
// reason or any other, the window starts the page again on the library, the book it showed is
// recorded as one that failed (so that it is not opened again by itself), and the page says so.
#include <string>

#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "app/deeplink.hpp"
#include "app/library.hpp"
#include "platform/gtk/platform.hpp"

namespace app_lib::gtk {

namespace {

// The footprint at which the web process is ended, in MiB. WebKit's own default releases caches
// at a third and a half of min(3 GiB, memory); the same absolute steps are kept below this.
constexpr guint kWebProcessLimitMiB = 2048;
constexpr double kReleaseCachesAt = 0.5;      // 1 GiB: caches released
constexpr double kReleaseEverythingAt = 0.75;  // 1.5 GiB: everything releasable released
constexpr double kEndAt = 1.0;                 // 2 GiB: the process is ended
// How often the footprint is measured, in seconds (WebKit's default is 30, time enough for a
// decoding picture to take several gigabytes).
constexpr double kMeasureEvery = 1.0;

// The text the library keeps for the book that was on screen when the web process ended.
constexpr const char* kNotShownRecord = "이 책을 보여 주다가 화면 프로세스가 멈췄습니다.";
// The page's query after such a start: it says that the book could not be shown.
constexpr const char* kRecoveredQuery = "recovered";

std::string_view reason_name(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  return "unknown";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  spdlog::error("web process ended ({}); the page starts again on the library", reason_name(reason));
  forget_shown_book(*s.state, *s.platform, kNotShownRecord);
  // The launch link named the book that was shown; the new page must not open it again. Links
  // that come before the new page asks for them are dropped, as at start-up.
  forget_launch_links(s.state->deep_links);
  const std::string url = std::string(config::app_origin) + "/" + std::string(config::main_window.url) + "?" + kRecoveredQuery;
  webkit_web_view_load_uri(view, url.c_str());
}

}  // namespace

WebKitMemoryPressureSettings* web_process_memory_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kWebProcessLimitMiB);
  // Each threshold must stay above the one before it at every step, so the highest goes first.
  webkit_memory_pressure_settings_set_kill_threshold(settings, kEndAt);
  webkit_memory_pressure_settings_set_strict_threshold(settings, kReleaseEverythingAt);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kReleaseCachesAt);
  webkit_memory_pressure_settings_set_poll_interval(settings, kMeasureEvery);
  return settings;
}

void watch_web_process(Shell& s) {
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &s);
}

}  // namespace app_lib::gtk
