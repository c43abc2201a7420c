// What the window and its frames may show. The main frame shows only the application's page; a
// frame only what the page put there itself (blob documents of the page's own origin, empty
// documents). Whatever content asks beyond that (a link with a target, a form, a script setting
// an address, a refresh, a frame sent elsewhere, a new window) is refused here and logged, even
// where the page's own link handling missed it.
//
// The program's own loads (start-up, the test driver's navigations) are told from content's by
// the view's address: WebKit shows the address of a load the program asked for through the API
// from the moment it is asked, before the decision, while a load that content asks for leaves the
// address on the document shown until that load commits.
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "platform/gtk/platform.hpp"

namespace app_lib::gtk {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool is_app_page(std::string_view uri) {
  return starts_with(uri, config::app_origin) && uri.size() > config::app_origin.size() &&
         uri[config::app_origin.size()] == '/';
}

// What the views load into frames: blob documents of the page's origin and empty documents.
bool is_frame_document(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  return starts_with(uri, "blob:") && is_app_page(uri.substr(5));
}

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

std::string_view type_name(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return "link";
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return "form";
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return "history";
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return "reload";
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return "form again";
    default:
      return "other";
  }
}

gboolean refuse(WebKitPolicyDecision* decision, std::string_view why, std::string_view what, std::string_view uri) {
  spdlog::warn("navigation refused ({}, {}): {}", why, what, uri.substr(0, 300));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

std::string request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

gboolean decide_navigation(WebKitWebView* view, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = request_uri(action);
  const std::string_view what = type_name(webkit_navigation_action_get_navigation_type(action));
  // Which frame a load is for is known only at its answer (below), where the main frame is
  // held to the application's page. The views put their documents into frames by script, never
  // through a link or a form: one that asks for an empty document would blank the window.
  if (is_frame_document(uri)) {
    const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
    if (type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
        type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED)
      return refuse(decision, "asked by content", what, uri);
    return FALSE;
  }
  if (!is_app_page(uri)) return refuse(decision, "not the application's page", what, uri);
  const char* shown_raw = webkit_web_view_get_uri(view);
  const std::string_view shown = shown_raw ? shown_raw : "";
  // The program's own load, or a move within the page shown.
  if (uri == shown || without_fragment(uri) == without_fragment(shown)) return FALSE;
  return refuse(decision, "asked by content", what, uri);
}

gboolean decide_response(WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* raw = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
  const std::string uri = raw ? raw : "";
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
    if (!is_app_page(uri)) return refuse(decision, "not the application's page", "main frame", uri);
  } else if (!is_frame_document(uri)) {
    return refuse(decision, "not a document of the view", "frame", uri);
  }
  // What the view cannot show is never saved as a download instead.
  if (!webkit_response_policy_decision_is_mime_type_supported(response))
    return refuse(decision, "cannot be shown", "download", uri);
  return FALSE;
}

}  // namespace

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return decide_navigation(view, decision);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      return refuse(decision, "new window", type_name(webkit_navigation_action_get_navigation_type(action)),
                    request_uri(action));
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return decide_response(decision);
    default:
      return FALSE;
  }
}

GtkWidget* on_create_window(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  spdlog::warn("navigation refused (new window, create): {}", request_uri(action).substr(0, 300));
  return nullptr;
}

}  // namespace app_lib::gtk
