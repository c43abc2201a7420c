#include <sys/random.h>

#include <memory>

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include "app/async.hpp"
#include "app/config.hpp"
#include "app/embedded.hpp"
#include "platform/gtk/platform.hpp"

namespace app_lib::gtk {

namespace {

// The path of a scheme URL, still percent-encoded: "app://localhost/a/b?x#y" gives "/a/b".
std::string raw_path(const char* uri) {
  std::string_view u(uri ? uri : "");
  auto scheme_end = u.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  auto rest = u.substr(scheme_end + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  rest = rest.substr(slash);
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  return std::string(rest);
}

void finish(WebKitURISchemeRequest* request, int status, const Headers& headers, Bytes body) {
  std::size_t length = body.size();
  auto* holder = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                             +[](gpointer p) { delete static_cast<Bytes*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(h, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve_app(WebKitURISchemeRequest* request, gpointer) {
  std::string path = raw_path(webkit_uri_scheme_request_get_uri(request));
  const auto& table = embedded::files();
  const auto* record = embedded::find(table, path);
  if (!record) {
    std::string text = "not found";
    finish(request, 404, {{"Content-Type", "text/plain; charset=utf-8"}}, Bytes(text.begin(), text.end()));
    return;
  }
  auto bytes = embedded::read(table, *record);
  if (!bytes) {
    spdlog::error("{}", bytes.error());
    std::string text = bytes.error();
    finish(request, 500, {{"Content-Type", "text/plain; charset=utf-8"}}, Bytes(text.begin(), text.end()));
    return;
  }
  finish(request, 200, {{"Content-Type", std::string(embedded::media_type(record->path))}, {"Cache-Control", "no-cache"}},
         std::move(*bytes));
}

Headers request_headers(SoupMessageHeaders* h) {
  Headers out;
  if (!h) return out;
  soup_message_headers_foreach(
      h,
      +[](const char* name, const char* value, gpointer data) {
        static_cast<Headers*>(data)->emplace_back(name, value);
      },
      &out);
  return out;
}

// Every book is served under the same URLs, and the web view keeps answers of a custom scheme
// (and of loopback HTTP) in its caches keyed by URL: without this header a second book could be
// shown the first one's bytes. The answers are built from the open book at each request.
constexpr std::pair<const char*, const char*> kNoStore{"Cache-Control", "no-store"};

SchemeResponse answer_epub(Shell* s, const SchemeRequest& req, const char* where) {
  SchemeResponse res;
  try {
    res = epub_scheme_handler(*s->state, *s->platform, req);
  } catch (const std::exception& e) {
    spdlog::error("{}: {}", where, e.what());
    std::string text = e.what();
    res = SchemeResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, Bytes(text.begin(), text.end())};
  }
  res.headers.emplace_back(kNoStore.first, kNoStore.second);
  return res;
}

// A chapter or a large picture can take a while to decompress: the answer is made on a worker
// and finished on the main loop, so the window never waits for a read.
void serve_epub(WebKitURISchemeRequest* request, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  SchemeRequest req;
  req.path = raw_path(webkit_uri_scheme_request_get_uri(request));
  req.headers = request_headers(webkit_uri_scheme_request_get_http_headers(request));
  g_object_ref(request);
  auto job = [s, request, req]() {
    auto res = std::make_shared<SchemeResponse>(answer_epub(s, req, "epub scheme"));
    run_on_main([request, res] {
      finish(request, res->status, res->headers, std::move(res->body));
      g_object_unref(request);
    });
  };
  if (!async::runtime().blocking().post(job)) {
    SchemeResponse res = answer_epub(s, req, "epub scheme");
    finish(request, res.status, res.headers, std::move(res.body));
    g_object_unref(request);
  }
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Media elements cannot load a custom scheme, so the open book is also served over loopback
// HTTP. Only paths under the per-launch token are answered.
void serve_media(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  const char* method = soup_server_message_get_method(msg);
  if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, 405, nullptr);
    return;
  }
  GUri* uri = soup_server_message_get_uri(msg);
  std::string path = uri ? g_uri_get_path(uri) : "";
  std::string prefix = "/" + s->media_token + "/";
  if (path.size() < prefix.size() || !same_text(std::string_view(path).substr(0, prefix.size()), prefix)) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  SchemeRequest req;
  req.path = path.substr(prefix.size() - 1);
  req.headers = request_headers(soup_server_message_get_request_headers(msg));
  SchemeResponse res = answer_epub(s, req, "media server");
  soup_server_message_set_status(msg, static_cast<guint>(res.status), nullptr);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  std::string type = "application/octet-stream";
  for (const auto& [name, value] : res.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      type = value;
      continue;
    }
    if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) continue;  // set from the body
    soup_message_headers_append(out, name.c_str(), value.c_str());
  }
  soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, reinterpret_cast<const char*>(res.body.data()),
                                   res.body.size());
}

}  // namespace

void register_schemes(Shell& s) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  for (auto scheme : {config::app_scheme, config::epub_scheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(s.context, std::string(config::app_scheme).c_str(), serve_app, &s, nullptr);
  webkit_web_context_register_uri_scheme(s.context, std::string(config::epub_scheme).c_str(), serve_epub, &s, nullptr);
}

bool start_media_server(Shell& s) {
  unsigned char raw[16];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return false;
  static const char* hex = "0123456789abcdef";
  s.media_token.clear();
  for (unsigned char c : raw) {
    s.media_token.push_back(hex[c >> 4]);
    s.media_token.push_back(hex[c & 15]);
  }
  SoupServer* server = soup_server_new("server-header", "tarvoviewer", nullptr);
  soup_server_add_handler(server, nullptr, serve_media, &s, nullptr);
  GError* err = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  bool ok = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &err);
  g_object_unref(address);
  if (!ok) {
    spdlog::error("media server cannot listen: {}", err ? err->message : "?");
    if (err) g_error_free(err);
    g_object_unref(server);
    return false;
  }
  GSList* uris = soup_server_get_uris(server);
  int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  s.media_base = "http://127.0.0.1:" + std::to_string(port) + "/" + s.media_token + "/";
  // The server lives as long as the process.
  return true;
}

}  // namespace app_lib::gtk
