// The program's HTTP client. Every transfer speaks only http and https (redirects included, at
// most ten of them) and ends once `cancel_transfers` was called, so that no thread is left waiting
// at exit. Library downloads, voice installs and the usage upload all go through it; each builds
// its own failure texts from what a transfer reports here.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

// A network failure: its text and the texts of its underlying causes, outermost first.
struct HttpError {
  std::string text;
  std::vector<std::string> causes;
};
// "text: cause: cause ..."
std::string error_chain(const HttpError& error);

// "404 Not Found"; an unknown code reads "<unknown status code>".
std::string status_text(long code);

// Ends every running and later transfer (at application exit, so that no thread is left waiting).
void cancel_transfers();

// The limits of one client; a zero keeps the client's default, which for the stall and the whole
// transfer is no limit at all.
struct HttpLimits {
  long connect_seconds = 0;
  // A transfer that receives less than `low_speed_bytes` (at least one) a second for this long
  // ends with a time-out.
  long stall_seconds = 0;
  long low_speed_bytes = 1;
  long total_seconds = 0;
  long receive_buffer_bytes = 0;
  const char* user_agent = nullptr;
};

// A blocking client; a new one for every transfer.
class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();
  void* handle() const { return handle_; }

 private:
  friend std::optional<HttpClient> http_client(const HttpLimits& limits);
  explicit HttpClient(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};
// Nothing when the client library cannot make one.
std::optional<HttpClient> http_client(const HttpLimits& limits);

// How one exchange ended.
struct HttpOutcome {
  bool completed = false;  // the client carried it to its end, whatever the status
  bool too_large = false;  // refused for an announced length past the limit given
  long status = 0;         // the last answer's status; 0 when none arrived
  // When not completed: the client's text, then its own account when that says more, then the
  // system's error.
  HttpError error;
  // The client's own account when it says more than its text; empty otherwise.
  std::string detail;
};

// Where a GET's answer goes as it arrives.
struct BodySink {
  // At the end of every answer's headers, interim answers and followed redirects included; false
  // ends the transfer before the body. `length` is the announced body length, when there is one.
  std::function<bool(long status, std::optional<std::uint64_t> length)> headers = nullptr;
  // Each piece of the body; false ends the transfer.
  std::function<bool(long status, std::string_view piece)> body = nullptr;
};

// Streams the URL's answer into `sink`. An announced length past `max_body` is refused before the
// body starts.
HttpOutcome http_get(HttpClient& client, const std::string& url, const BodySink& sink,
                     std::optional<std::uint64_t> max_body = std::nullopt);

// Sends `body` with its content type in one request (no "100-continue" round trip); the answer's
// body is not kept.
HttpOutcome http_post(HttpClient& client, const std::string& url, std::string_view content_type, std::string_view body);

}  // namespace app_lib
