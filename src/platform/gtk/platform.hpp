// The desktop platform on GTK 3 and WebKitGTK: the one window with its web view, the page bridge,
// the app:// and epub:// schemes, the loopback media server, single instance, deep links,
// dialogs, the opener, logging and folders. The only code that includes GTK or WebKit.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app.hpp"

namespace app_lib::gtk {

// Runs `fn` on the main thread (at once when already there, else queued to the main loop).
void run_on_main(std::function<void()> fn);
bool on_main_thread();

struct Shell;

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(Shell& shell) : shell_(shell) {}
  void emit(const std::string& event, const json& payload) override;
  void request_exit(int code) override;
  std::optional<std::filesystem::path> folder(Folder which) override;
  std::optional<std::filesystem::path> home() override;
  std::optional<std::filesystem::path> pick_file(const std::string& title, const FileFilters& filters) override;

 private:
  Shell& shell_;
};

// Everything the running instance holds. One value for the life of the process.
struct Shell {
  std::vector<std::string> args;  // the process's command line, program path first
  bool automation = false;        // started by WebKitWebDriver
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;  // the window "main"
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string media_base;  // http://127.0.0.1:PORT/TOKEN/
  std::string media_token;
  std::atomic<int> exit_code{0};
  std::unique_ptr<AppState> state;
  std::unique_ptr<GtkPlatform> platform;
};

// folders.cpp
std::optional<std::filesystem::path> app_folder(Folder which);

// logging.cpp: file "tarvoviewer" in the log folder plus standard output, information level.
void setup_logging();

// schemes.cpp
void register_schemes(Shell& s);
bool start_media_server(Shell& s);
// Ends the media server's thread (at exit, before the pools are joined).
void stop_media_server();

// navigation.cpp: the window shows only the application's page, a frame only what the page put there.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer shell);
GtkWidget* on_create_window(WebKitWebView* view, WebKitNavigationAction* action, gpointer shell);

// web_process.cpp: the web process's memory limit (for the context's construction), and its end
// noticed: the page starts again on the library.
WebKitMemoryPressureSettings* web_process_memory_settings();
void watch_web_process(Shell& s);

// bridge.cpp
void install_bridge(Shell& s);
void dispatch_event(Shell& s, const std::string& event, const json& payload);

// dialogs.cpp
void message_dialog(GtkWindow* parent, const json& args, std::function<void(bool)> done);
void open_dialog(GtkWindow* parent, const json& args, bool save, std::function<void(json)> done);
std::optional<std::filesystem::path> pick_file_blocking(GtkWindow* parent, const std::string& title,
                                                        const FileFilters& filters);
bool open_with_system(const std::string& uri, std::string& error);

}  // namespace app_lib::gtk
