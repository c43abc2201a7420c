/*
 * Shows message boxes and file choosers from JSON arguments and hands URIs to the desktop's
 * default program. The two dialog functions return as soon as the window is shown; the answer
 * arrives later in a "response" handler, which calls the callback, frees it and destroys the
 * dialog. The blocking picker builds on this for worker threads: it queues the chooser to the main
 * thread and sleeps until the callback wakes it.
 */
#include <condition_variable>
#include <mutex>

#include <spdlog/spdlog.h>

#include "platform/gtk/platform.hpp"

namespace app_lib::gtk {

namespace {

// A missing key and a value of another type both give the fallback, so wrongly typed text does not
// throw.
std::string text_arg(const json& args, const char* key, const std::string& fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

void add_filters(GtkFileChooser* chooser, const FileFilters& filters) {
  for (const auto& [name, extensions] : filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, name.c_str());
    for (const auto& ext : extensions) {
      // "epub" becomes "*.epub" and then also "*.EPUB", while "*" stays as it is and has no second
      // form to add.
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(f, pattern.c_str());
      // GTK matches patterns case-sensitively; books often carry upper-case extensions.
      std::string upper = pattern;
      for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      if (upper != pattern) gtk_file_filter_add_pattern(f, upper.c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is nothing to release
    // here.
    gtk_file_chooser_add_filter(chooser, f);
  }
}

// Entries that are not objects and extensions that are not strings are skipped; the rest still
// count.
FileFilters filters_from(const json& args) {
  FileFilters out;
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    std::vector<std::string> exts;
    if (auto e = f.find("extensions"); e != f.end() && e->is_array())
      for (const auto& x : *e)
        if (x.is_string()) exts.push_back(x.get<std::string>());
    out.emplace_back(text_arg(f, "name", "Files"), std::move(exts));
  }
  return out;
}

// Carries the callback through GTK's untyped data pointer. The response handler owns it and
// deletes it after use.
struct ChooserDone {
  std::function<void(json)> done;
  bool multiple;
};

}  // namespace

// Calls done with true only for the OK button; Cancel, Escape and closing the window all give
// false.
void message_dialog(GtkWindow* parent, const json& args, std::function<void(bool)> done) {
  std::string kind = text_arg(args, "kind", "info");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  // The "%s" format keeps percent signs in the message from being read as format directives.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", text_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_arg(args, "title").c_str());
  std::string cancel = text_arg(args, "cancelLabel");
  // Without a cancel label the box has just the OK button.
  if (!cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(args, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
  auto* cb = new std::function<void(bool)>(std::move(done));
  // The plus turns the lambda into a plain function pointer, which is possible only without
  // captures, so the callback travels in data.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* fn = static_cast<std::function<void(bool)>*>(data);
                     (*fn)(response == GTK_RESPONSE_OK);
                     delete fn;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   cb);
  gtk_widget_show_all(dialog);
}

// Answers null when cancelled, one path as a string, or an array when multiple is on, even if a
// single file was chosen.
void open_dialog(GtkWindow* parent, const json& args, bool save, std::function<void(json)> done) {
  std::string title = text_arg(args, "title");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  bool multiple = !save && args.value("multiple", false);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (save) {
    // GTK asks about an existing file before it sends the accept response, so done sees only a
    // confirmed name.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    std::string name = text_arg(args, "defaultPath");
    if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
  }
  add_filters(GTK_FILE_CHOOSER(dialog), filters_from(args));
  auto* cb = new ChooserDone{std::move(done), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* c = static_cast<ChooserDone*>(data);
                     json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json list = json::array();
                       for (GSList* l = files; l; l = l->next) {
                         // The JSON list copies the name, so it must be added before the string is
                         // freed.
                         list.push_back(static_cast<char*>(l->data));
                         g_free(l->data);
                       }
                       g_slist_free(files);
                       if (c->multiple) answer = list;
                       else if (!list.empty()) answer = list[0];
                     }
                     c->done(answer);
                     delete c;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   cb);
  gtk_widget_show_all(dialog);
}

// Blocks the calling thread until the user answers; a cancelled dialog gives an empty result.
std::optional<std::filesystem::path> pick_file_blocking(GtkWindow* parent, const std::string& title,
                                                        const FileFilters& filters) {
  if (on_main_thread()) {
    // Waiting here would stop the loop that runs the dialog.
    spdlog::error("file picker called on the main thread");
    return std::nullopt;
  }
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::optional<std::filesystem::path> result;
  json args{{"title", title}, {"filters", json::array()}};
  for (const auto& [name, exts] : filters) args["filters"].push_back({{"name", name}, {"extensions", exts}});
  // The lambdas may refer to these locals because this function does not return before finished is
  // set.
  run_on_main([&] {
    open_dialog(parent, args, false, [&](json answer) {
      // The lock is held through the notification, so the waiter cannot return and destroy the
      // condition variable while it is in use.
      std::lock_guard lock(m);
      if (answer.is_string()) result = std::filesystem::path(answer.get<std::string>());
      finished = true;
      cv.notify_all();
    });
  });
  std::unique_lock lock(m);
  // The predicate covers an answer that came before the wait began, as well as spurious wake-ups.
  cv.wait(lock, [&] { return finished; });
  return result;
}

bool open_with_system(const std::string& uri, std::string& error) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    // GLib allocates the error, so its text is copied before it is freed; on success the caller's
    // string is left untouched.
    error = err ? err->message : "cannot open";
    if (err) g_error_free(err);
    return false;
  }
  return true;
}

std::optional<std::filesystem::path> GtkPlatform::pick_file(const std::string& title, const FileFilters& filters) {
  // Before the window exists the dialog opens without a parent.
  return pick_file_blocking(shell_.window ? GTK_WINDOW(shell_.window) : nullptr, title, filters);
}

}  // namespace app_lib::gtk
