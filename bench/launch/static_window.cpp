// The launch benchmark's baseline: the least a WebKitGTK program does to show a chapter, a window
// with one web view loading a static page from a file:// URL. The page (bench/launch/first-text.js)
// puts its timings into the document title once its text is painted; this program prints them
// with its own start time from the kernel, the same clock the benchmark reads for the reader, and
// exits.
//
//   launch_static_window WIDTHxHEIGHT file:///path/chapter.xhtml
//   -> {"startTicks":N,"page":{...}}
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* kPrefix = "first-text:";

// Field 22 of /proc/self/stat: when the kernel started this process, in clock ticks since boot.
std::string start_ticks() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {}
  return field;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (!title || std::strncmp(title, kPrefix, std::strlen(kPrefix)) != 0) return;
  std::printf("{\"startTicks\":%s,\"page\":%s}\n", start_ticks().c_str(), title + std::strlen(kPrefix));
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int width = 0;
  int height = 0;
  if (argc != 3 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: %s WIDTHxHEIGHT URL\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
