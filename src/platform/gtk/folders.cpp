#include <glib.h>

#include "app/config.hpp"
#include "platform/gtk/platform.hpp"

namespace app_lib::gtk {

// Each folder is the XDG folder of its kind followed by the application identifier, so that
// removing these folders removes everything the program and its web view stored.
std::optional<std::filesystem::path> app_folder(Folder which) {
  const std::string id(config::identifier);
  const char* base = nullptr;
  switch (which) {
    case Folder::LocalData:
    case Folder::Data:
      base = g_get_user_data_dir();
      break;
    case Folder::Cache:
      base = g_get_user_cache_dir();
      break;
    case Folder::Config:
      base = g_get_user_config_dir();
      break;
    case Folder::Log:
      base = g_get_user_data_dir();
      if (!base || !*base) return std::nullopt;
      return std::filesystem::path(base) / id / "logs";
  }
  if (!base || !*base) return std::nullopt;
  return std::filesystem::path(base) / id;
}

std::optional<std::filesystem::path> GtkPlatform::folder(Folder which) { return app_folder(which); }

std::optional<std::filesystem::path> GtkPlatform::home() {
  const char* h = g_get_home_dir();
  if (!h || !*h) return std::nullopt;
  return std::filesystem::path(h);
}

}  // namespace app_lib::gtk
