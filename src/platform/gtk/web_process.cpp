// The web process's bounds and its end. Book content runs in the one web process; a document
// that grows without end (a drawing fanning out, pictures decoded larger than the screen) must
// end that process at a limit of its own, not take the whole machine. When it ends, for that
// reason or any other, the window starts the page again on the library, the book it showed is
// recorded as one that failed (so that it is not opened again by itself), and the page says so.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
constexpr double kReleaseCachesAt = 0.5;       // 1 GiB: caches released
constexpr double kReleaseEverythingAt = 0.75;  // 1.5 GiB: everything releasable released
constexpr double kEndAt = 1.0;                 // 2 GiB: the process is ended
// How often the footprint is measured, in seconds (WebKit's default is 30, time enough for a
// decoding picture to take several gigabytes).
constexpr double kMeasureEvery = 1.0;

// How often the window looks at the web process's memory itself, in milliseconds.
constexpr guint kWatchEveryMs = 500;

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

// A process's parent, or -1.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return -1;
  // After the name: " S PPID ...".
  return static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
}

// By the program's name in its command line: the sandboxed process's executable link is not
// always readable from outside its namespaces.
bool is_web_process(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string program;
  if (!std::getline(in, program, '\0')) return false;
  return std::string_view(program).ends_with("/WebKitWebProcess");
}

// The web processes this program started (through the sandbox's launcher, so at any depth).
std::vector<pid_t> own_web_processes() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0 || !is_web_process(static_cast<pid_t>(pid))) continue;
    pid_t up = static_cast<pid_t>(pid);
    for (int depth = 0; depth < 8 && up > 1; ++depth) {
      up = parent_of(up);
      if (up == self) {
        found.push_back(static_cast<pid_t>(pid));
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

// Resident memory in MiB, or 0.
guint resident_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  unsigned long size = 0, resident = 0;
  if (!(in >> size >> resident)) return 0;
  return static_cast<guint>(resident * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) / (1024 * 1024));
}

// The web processes last found; looked for again once one of them is gone.
std::vector<pid_t> known_web_processes;
// Those this window has ended: one that takes a moment to go is not ended twice (the second
// time would end its successor).
std::set<pid_t> ended_web_processes;

// WebKit measures the footprint on the web process's own main loop, which a document that never
// stops laying out (a drawing fanning out) does not give back; so the window looks from outside
// as well, and ends the process at the same limit.
gboolean watch_memory(gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  bool stale = known_web_processes.empty();
  for (pid_t pid : known_web_processes) stale = stale || !is_web_process(pid);
  if (stale) known_web_processes = own_web_processes();
  std::erase_if(ended_web_processes, [](pid_t pid) { return !is_web_process(pid); });
  for (pid_t pid : known_web_processes) {
    const guint mib = resident_mib(pid);
    if (mib < kWebProcessLimitMiB || ended_web_processes.contains(pid)) continue;
    spdlog::error("web process {} holds {} MiB, past its limit of {} MiB: ended", pid, mib, kWebProcessLimitMiB);
    ended_web_processes.insert(pid);
    webkit_web_view_terminate_web_process(s.view);
    break;
  }
  return G_SOURCE_CONTINUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  spdlog::error("web process ended ({}); the page starts again on the library", reason_name(reason));
  known_web_processes.clear();
  forget_shown_book(*s.state, *s.platform, kNotShownRecord);
  // The launch link named the book that was shown; the new page must not open it again. Links
  // that come before the new page asks for them are dropped, as at start-up.
  forget_launch_links(s.state->deep_links);
  const std::string url =
      std::string(config::app_origin) + "/" + std::string(config::main_window.url) + "?" + kRecoveredQuery;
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
  g_timeout_add(kWatchEveryMs, watch_memory, &s);
}

}  // namespace app_lib::gtk
