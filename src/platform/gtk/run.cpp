#include "platform/gtk/run.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <spdlog/spdlog.h>

#include "app/async.hpp"
#include "app/config.hpp"
#include "app/deeplink.hpp"
#include "app/embedded.hpp"
#include "app/size_option.hpp"
#include "platform/gtk/platform.hpp"

namespace app_lib::gtk {

namespace {

// The page's canvas colour (viewer/index.html), shown before its first paint.
constexpr const char* kPageCanvas = "#fbfbfd";
std::thread::id main_thread_id;

// What the configuration thread builds once at start-up from the compiled settings.
struct GeneratedContext {
  json plugins;
  const embedded::Table* files = nullptr;
};

GeneratedContext build_context() {
  GeneratedContext c;
  c.plugins = config::plugin_settings();
  c.files = &embedded::files();
  std::string entry = "/" + std::string(config::main_window.url);
  if (!embedded::find(*c.files, entry)) throw std::runtime_error("the entry page is not embedded: " + entry);
  return c;
}

// Builds the context on a thread of its own with an 8 MiB stack, and waits for it.
GeneratedContext context_on_config_thread() {
  struct Job {
    GeneratedContext context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->context = build_context();
        } catch (const std::exception& e) {
          std::cerr << e.what() << "\n";
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "failed to spawn a thread with an 8 MiB stack\n";
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::cerr << "the generated context failed during creation\n";
    std::exit(101);
  }
  return job.context;
}

bool automation_requested(const std::vector<std::string>& args) {
  // WebKitWebDriver passes the argument we give it and always sets this variable for the browser
  // it starts; both are needed, so an ordinary launch never opens the automation port.
  const char* inspector = g_getenv("WEBKIT_INSPECTOR_SERVER");
  if (!inspector || !*inspector) return false;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") return true;
  return false;
}

std::vector<std::string> links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (deeplink::parse_deep_link(args[i])) links.push_back(args[i]);
  return links;
}

// Single-instance callback: the window "main" comes to the front.
void focus_main_window(Shell& s) {
  if (s.window) gtk_window_present(GTK_WINDOW(s.window));
}

// Set-up step: the size option, then the deep-link listener (links of later launches).
void apply_size_option(Shell& s) {
  auto size = size_from_args(s.args);
  if (!size || !s.window) return;
  // GTK takes whole, positive logical pixels; values it cannot take are left out.
  if (!std::isfinite(size->width) || !std::isfinite(size->height) || size->width < 1 || size->height < 1 ||
      size->width > 100000 || size->height > 100000) {
    spdlog::warn("size option out of range: {}x{}", size->width, size->height);
    return;
  }
  gtk_window_resize(GTK_WINDOW(s.window), static_cast<int>(std::lround(size->width)),
                    static_cast<int>(std::lround(size->height)));
}

GtkWidget* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return GTK_WIDGET(static_cast<Shell*>(data)->view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::product_name).c_str());
  webkit_application_info_set_version(info, 0, 5, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// Closing the window asks the page first (its "beforeunload"), so that work under way in it (an
// annotation still being typed) is kept; the page then closes the view, which closes the window.
// Asked again before the page answered, the window closes at once.
gboolean on_window_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  if (g_object_get_data(G_OBJECT(window), "close-asked") != nullptr) return FALSE;
  g_object_set_data(G_OBJECT(window), "close-asked", GINT_TO_POINTER(1));
  webkit_web_view_try_close(s.view);
  return TRUE;
}

void create_window(Shell& s) {
  auto data_dir = app_folder(Folder::LocalData);
  auto cache_dir = app_folder(Folder::Cache);
  std::string data_path = data_dir ? (*data_dir / "webview").string() : std::string();
  std::string cache_path = cache_dir ? (*cache_dir / "webview").string() : std::string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_path.empty() ? nullptr : data_path.c_str(), "base-cache-directory",
      cache_path.empty() ? nullptr : cache_path.c_str(), nullptr);
  WebKitMemoryPressureSettings* memory = web_process_memory_settings();
  s.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                              "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(manager);
  // The web process renders book content: WebKit's sandbox (bubblewrap, with xdg-dbus-proxy for
  // the buses) gives it no view of the user's files beyond what WebKit itself needs (system
  // libraries, fonts, its own caches). The page's files and books reach it only through the
  // schemes and the loopback media server answered from this process, so no folder is added.
  // It must be on before the first web view starts a web process.
  webkit_web_context_set_sandbox_enabled(s.context, TRUE);
  spdlog::info("web process sandbox: {}", webkit_web_context_get_sandbox_enabled(s.context) ? "on" : "off");
  if (s.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), &s);
  }
  register_schemes(s);

  s.content = webkit_user_content_manager_new();
  install_bridge(s);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                                        s.content, "settings", settings, "is-controlled-by-automation",
                                        s.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create_window), &s);
  watch_web_process(s);
  // Until the web process paints its first frame the window shows this colour, the page's own
  // canvas, rather than the toolkit's grey.
  GdkRGBA canvas{};
  gdk_rgba_parse(&canvas, kPageCanvas);
  webkit_web_view_set_background_color(s.view, &canvas);

  s.window = gtk_application_window_new(s.app);
  gtk_window_set_title(GTK_WINDOW(s.window), std::string(config::main_window.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), config::main_window.width, config::main_window.height);
  gtk_window_set_resizable(GTK_WINDOW(s.window), config::main_window.resizable);
  gtk_window_set_decorated(GTK_WINDOW(s.window), config::main_window.decorations);
  gtk_window_set_icon_name(GTK_WINDOW(s.window), std::string(config::product_name).c_str());
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  // The page (or an ending WebDriver session) closing the view closes the window, and with the
  // last window the application ends.
  g_signal_connect_swapped(s.view, "close", G_CALLBACK(gtk_widget_destroy), s.window);
  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_window_delete), &s);

  apply_size_option(s);
  // The page starts loading before the window is mapped, so the web process starts while the
  // window comes up. Under WebDriver the driver chooses what the window shows, so a test
  // controls when the page starts (and asks for its launch link).
  if (!s.automation) {
    std::string url = std::string(config::app_origin) + "/" + std::string(config::main_window.url);
    webkit_web_view_load_uri(s.view, url.c_str());
  }
  gtk_widget_show_all(s.window);
  gtk_window_present(GTK_WINDOW(s.window));
}

std::vector<std::string> command_line_args(GApplicationCommandLine* cmd) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

int on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  if (!g_application_command_line_get_is_remote(cmd)) {
    if (!s.window) create_window(s);
    return 0;
  }
  // A second launch: it starts nothing of its own; its links reach this instance.
  focus_main_window(s);
  json batch = json::array();
  for (const auto& link : links_in(command_line_args(cmd))) batch.push_back(link);
  if (!batch.empty()) {
    on_deep_links(s.state->deep_links, batch,
                  [&s](const std::string& event, const json& payload) { dispatch_event(s, event, payload); });
  }
  return 0;
}

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkPlatform::request_exit(int code) {
  shell_.exit_code = code;
  Shell* s = &shell_;
  run_on_main([s] { g_application_quit(G_APPLICATION(s->app)); });
}

}  // namespace app_lib::gtk

namespace app_lib {

void run(int argc, char** argv) {
  using namespace gtk;
  main_thread_id = std::this_thread::get_id();
  auto* s = new Shell();  // lives until the process ends
  s->args.assign(argv, argv + argc);
  s->automation = automation_requested(s->args);

  // Single instance: the first launch owns the application identifier on the session bus; a later
  // launch hands its command line to it and exits. Without a session bus every launch runs alone.
  s->app = gtk_application_new(std::string(config::identifier).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(s->app, "command-line", G_CALLBACK(on_command_line), s);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(s->app), nullptr, &err)) {
    std::cerr << "error while running the application: " << (err ? err->message : "?") << "\n";
    std::exit(1);
  }
  if (g_application_get_is_remote(G_APPLICATION(s->app))) {
    int code = g_application_run(G_APPLICATION(s->app), argc, argv);
    std::exit(code);
  }

  setup_logging();

  s->state = std::make_unique<AppState>();
  // Deep links known at launch: the links among the arguments, and the arguments themselves.
  set_launch_links(s->state->deep_links, links_in(s->args));
  set_process_args(s->state->deep_links, s->args);
  s->platform = std::make_unique<GtkPlatform>(*s);

  GeneratedContext context = context_on_config_thread();
  (void)context;

  if (!start_media_server(*s)) spdlog::error("media server unavailable; media elements cannot play book audio");
  spdlog::info("{} {} starting", config::product_name, config::version);

  int code = g_application_run(G_APPLICATION(s->app), argc, argv);
  const int exit_code = s->exit_code.load() != 0 ? s->exit_code.load() : code;

  // The same orderly end on every road (window closed, quit, wipe): no new work and no more
  // media, transfers cancelled, the pools joined; only then is the log flushed and closed.
  stop_media_server();
  const bool every_job_ended = async::shutdown();
  spdlog::info("{} exiting with code {}{}", config::product_name, exit_code,
               every_job_ended ? "" : " (a job is still running)");
  spdlog::default_logger()->flush();
  spdlog::shutdown();
  std::fflush(stdout);
  // A job that outlived the grace time must not meet destroyed statics: leave without them.
  if (!every_job_ended) std::_Exit(exit_code);
  std::exit(exit_code);
}

}  // namespace app_lib
