#include <sys/random.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include "app/async.hpp"
#include "app/config.hpp"
#include "app/embedded.hpp"
#include "app/ranged_read.hpp"
#include "app/scheme.hpp"
#include "platform/gtk/platform.hpp"
#include "pubcore/text.hpp"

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
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), +[](gpointer p) { delete static_cast<Bytes*>(p); }, holder);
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
  finish(request, 200,
         {{"Content-Type", std::string(embedded::media_type(record->path))}, {"Cache-Control", "no-cache"}},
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

// Bytes of a media answer sent at a time: what one answer holds in memory at most.
constexpr std::size_t kMediaPiece = 256 * 1024;

// One media answer being sent: its body is read a piece at a time, each piece only after the
// previous one has gone out, so a long track costs one piece of memory, never the whole rest.
struct MediaBody {
  std::unique_ptr<BodyReader> reader;
  std::uint64_t left = 0;
  bool finished = false;
};

// Appends the next piece, or ends the body. `resume` after a piece went out: the message waits
// for the body to grow.
void send_next_piece(SoupServerMessage* msg, MediaBody* body, bool resume) {
  SoupMessageBody* out = soup_server_message_get_response_body(msg);
  if (body->finished) return;
  if (body->left == 0) {
    body->finished = true;
    soup_message_body_complete(out);
  } else {
    auto piece = body->reader->next(static_cast<std::size_t>(std::min<std::uint64_t>(kMediaPiece, body->left)));
    if (!piece || piece->empty()) {
      // The head is already out with its length: the connection is cut instead of a short body.
      spdlog::warn("media server: {}", piece ? std::string("body ended early") : piece.error());
      body->finished = true;
      if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
      soup_message_body_complete(out);
    } else {
      body->left -= std::min<std::uint64_t>(body->left, piece->size());
      auto* holder = new Bytes(std::move(*piece));
      GBytes* bytes = g_bytes_new_with_free_func(
          holder->data(), holder->size(), +[](gpointer p) { delete static_cast<Bytes*>(p); }, holder);
      soup_message_body_append_bytes(out, bytes);
      g_bytes_unref(bytes);
    }
  }
  if (resume) soup_server_message_unpause(msg);
}

// Media elements cannot load a custom scheme, so the open book is also served over loopback
// HTTP. Only paths under the per-launch token are answered. Runs on the media server's own
// thread: a long read never holds up the window or the page's commands.
void serve_media(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  const char* method = soup_server_message_get_method(msg);
  const bool head = g_strcmp0(method, "HEAD") == 0;
  if (g_strcmp0(method, "GET") != 0 && !head) {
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
  req.book_root = s->media_base;
  SchemeStream answer;
  try {
    answer = epub_scheme_stream(*s->state, *s->platform, req);
  } catch (const std::exception& e) {
    spdlog::error("media server: {}", e.what());
    soup_server_message_set_status(msg, 500, nullptr);
    return;
  }
  soup_server_message_set_status(msg, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : answer.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) continue;  // set below
    soup_message_headers_append(out, name.c_str(), value.c_str());
  }
  soup_message_headers_append(out, kNoStore.first, kNoStore.second);
  soup_message_headers_set_content_length(out, static_cast<goffset>(answer.size));
  if (head || answer.size == 0) {
    soup_message_body_complete(soup_server_message_get_response_body(msg));
    return;
  }
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  auto* body = new MediaBody{std::move(answer.body), answer.size};
  g_object_set_data_full(
      G_OBJECT(msg), "tarvo-media-body", body, +[](gpointer p) { delete static_cast<MediaBody*>(p); });
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer p) {
                     send_next_piece(m, static_cast<MediaBody*>(p), true);
                   }),
                   body);
  send_next_piece(msg, body, false);
}

// The media server's thread: its own main context, so serving media never waits for the window's
// main loop and the window never waits for media.
struct MediaThread {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;
};
MediaThread* media_thread = nullptr;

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
  s.media_token = pubcore::text::hex_digits(raw);
  auto* media = new MediaThread();
  media->context = g_main_context_new();
  media->loop = g_main_loop_new(media->context, FALSE);
  auto listening = std::make_shared<std::promise<int>>();
  auto port_future = listening->get_future();
  media->thread = std::thread([media, &s, listening] {
    g_main_context_push_thread_default(media->context);
    SoupServer* server = soup_server_new("server-header", "tarvoviewer", nullptr);
    soup_server_add_handler(server, nullptr, serve_media, &s, nullptr);
    GError* err = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    bool ok = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &err);
    g_object_unref(address);
    int port = -1;
    if (ok) {
      GSList* uris = soup_server_get_uris(server);
      port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    } else {
      spdlog::error("media server cannot listen: {}", err ? err->message : "?");
      if (err) g_error_free(err);
    }
    media->server = server;
    listening->set_value(port);
    if (ok) g_main_loop_run(media->loop);
    soup_server_disconnect(server);
    g_object_unref(server);
    media->server = nullptr;
    g_main_context_pop_thread_default(media->context);
  });
  const int port = port_future.get();
  if (port < 0) {
    media->thread.join();
    g_main_loop_unref(media->loop);
    g_main_context_unref(media->context);
    delete media;
    return false;
  }
  media_thread = media;
  s.media_base = "http://127.0.0.1:" + std::to_string(port) + "/" + s.media_token + "/";
  return true;
}

void stop_media_server() {
  MediaThread* media = std::exchange(media_thread, nullptr);
  if (!media) return;
  g_main_context_invoke(
      media->context,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      media->loop);
  media->thread.join();
  g_main_loop_unref(media->loop);
  g_main_context_unref(media->context);
  delete media;
}

}  // namespace app_lib::gtk
