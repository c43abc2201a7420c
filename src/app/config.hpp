// The application's compiled configuration: identity, the one window, plug-in settings, and which
// page-callable operations the page may invoke. Everything is fixed at build time, here only.
#pragma once
#include <array>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app_lib::config {

inline constexpr std::string_view product_name = "tarvoviewer";
inline constexpr std::string_view version = "0.5.1-pdfannot-3";
inline constexpr std::string_view identifier = "com.corvatine.app";
inline constexpr std::string_view package_name = "app";
inline constexpr std::string_view deep_link_scheme = "tarvoviewer";
inline constexpr std::string_view log_file_name = "tarvoviewer";
// The page's own origin: the embedded files are served under it.
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";
inline constexpr std::string_view epub_scheme = "epub";

struct WindowConfig {
  std::string_view label;
  std::string_view url;  // path of the embedded entry page
  std::string_view title;
  int width;
  int height;
  bool resizable;
  bool decorations;
};
inline constexpr WindowConfig main_window{"main", "index.html", "tarvoviewer", 800, 600, true, true};

// Plug-in settings as the deep-link facility reads them.
nlohmann::json plugin_settings();

// Bundle icons, in order (files of icons/).
inline constexpr std::array<std::string_view, 5> bundle_icons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

// How an invocation from the page is treated. Names of the form "group:operation" are operations
// of the platform layer and need a grant for the calling window; every other name is one of the
// application's own commands (or unknown to it), which needs no grant.
enum class Access { Command, Granted, Refused };
Access classify(std::string_view window_label, std::string_view name);

// Every granted operation, in group order. Each is granted to the window "main" only.
const std::vector<std::string_view>& granted_operations();

// The opener may hand only mail, telephone, http and https URLs to the system.
bool opener_url_allowed(std::string_view url);

}  // namespace app_lib::config
