/*
 * Runs blocking HTTP transfers on libcurl easy handles. A client is created with its limits
 * already set on the handle, then `http_get` or `http_post` adds the options of one request and
 * performs it on the calling thread. During a GET, curl calls back into the static functions here,
 * which find the sink through an `Exchange` on the caller's stack. One process-wide flag, polled
 * from the progress callback, ends transfers on any thread. Both request functions turn curl's
 * result into an `HttpOutcome` the same way.
 */
#include "app/http_client.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include <curl/curl.h>
#include <fmt/core.h>

namespace app_lib {

namespace {

// The function-local static makes curl's global set-up run once, even when several threads ask for
// their first client together.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
void ensure_curl() { static CurlGlobal once; }

std::atomic<bool> cancelled{false};

// A non-zero answer makes curl abort the transfer. Curl calls this while a connection is idle too,
// so a stalled transfer also notices the flag.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancelled.load() ? 1 : 0; }

long response_code(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// One GET as the curl callbacks see it.
struct Exchange {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
};

// Curl delivers one complete header line per call, and the blank line marks the end of one
// answer's headers. With a redirect, the sink is therefore called once for the 302 and again for
// the 200.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  if (!exchange->sink->headers) return n;
  std::optional<std::uint64_t> length;
  // Curl reports -1 when the answer announces no length, which leaves `length` empty; an announced
  // 0 is passed on as 0.
  curl_off_t announced = -1;
  if (curl_easy_getinfo(exchange->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
    length = static_cast<std::uint64_t>(announced);
  // Curl takes any count other than `n` as a write error and stops. `n` is 1 or 2 here, so 0
  // always differs from it.
  return exchange->sink->headers(response_code(exchange->curl), length) ? n : 0;
}

// Unlike `headers`, `sink->body` is called without a check, so a GET's sink must have it set.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  return exchange->sink->body(response_code(exchange->curl), std::string_view(data, n)) ? n : 0;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The status is read on failure too: a transfer that times out halfway through a 200 has
// `completed` false and `status` 200. A 404 received in full counts as completed.
HttpOutcome outcome_of(CURL* curl, CURLcode rc, const char* errbuf) {
  HttpOutcome outcome;
  outcome.completed = rc == CURLE_OK;
  outcome.too_large = rc == CURLE_FILESIZE_EXCEEDED;
  outcome.status = response_code(curl);
  if (rc == CURLE_OK) return outcome;
  outcome.error.text = curl_easy_strerror(rc);
  // The buffer starts zeroed, so an empty string means that curl wrote no account of its own. Text
  // equal to the general message is dropped to keep it from appearing twice in the chain.
  if (errbuf[0] && outcome.error.text != errbuf) {
    outcome.detail = errbuf;
    outcome.error.causes.push_back(outcome.detail);
  }
  long os_errno = 0;
  if (curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0)
    outcome.error.causes.push_back(
        fmt::format("{} (os error {})", std::system_category().message(static_cast<int>(os_errno)), os_errno));
  return outcome;
}

}  // namespace

// Nothing here sets the flag back, so transfers started afterwards are aborted as well.
void cancel_transfers() { cancelled = true; }

std::string error_chain(const HttpError& error) {
  std::string text = error.text;
  for (const auto& cause : error.causes) {
    text += ": ";
    text += cause;
  }
  return text;
}

std::string status_text(long code) {
  static const std::pair<long, const char*> reasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A code outside the table keeps its number: 299 gives "299 <unknown status code>".
  for (const auto& [number, reason] : reasons)
    if (number == code) return fmt::format("{} {}", code, reason);
  return fmt::format("{} <unknown status code>", code);
}

// The source is left with a null handle, which its destructor skips, so each curl handle is
// cleaned up once.
HttpClient::HttpClient(HttpClient&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}
HttpClient::~HttpClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::optional<HttpClient> http_client(const HttpLimits& limits) {
  ensure_curl();
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Curl leaves the progress callback uncalled by default; without this line cancelling would have
  // no effect.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  if (limits.connect_seconds > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
  if (limits.stall_seconds > 0) {
    // A speed limit of 0 would switch the stall check off, hence the floor of 1: with
    // `stall_seconds` 30 and `low_speed_bytes` 0, a transfer staying below one byte a second for
    // 30 seconds ends.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, std::max(limits.low_speed_bytes, 1L));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  }
  if (limits.total_seconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.total_seconds);
  if (limits.receive_buffer_bytes > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, limits.receive_buffer_bytes);
  if (limits.user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, limits.user_agent);
  return HttpClient(curl);
}

HttpOutcome http_get(HttpClient& client, const std::string& url, const BodySink& sink,
                     std::optional<std::uint64_t> max_body) {
  CURL* curl = static_cast<CURL*>(client.handle());
  Exchange exchange{curl, &sink};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  if (max_body) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*max_body));
  CURLcode rc = curl_easy_perform(curl);
  // `errbuf` lives on this stack frame while the handle outlives it, so curl must let go of the
  // pointer before the return.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  return outcome_of(curl, rc, errbuf);
}

HttpOutcome http_post(HttpClient& client, const std::string& url, std::string_view content_type,
                      std::string_view body) {
  CURL* curl = static_cast<CURL*>(client.handle());
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string type_header = fmt::format("content-type: {}", content_type);
  curl_slist* headers = curl_slist_append(nullptr, type_header.c_str());
  // No "Expect: 100-continue" round trip: the body goes out with the request.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // Curl keeps this pointer without copying, so `body` must stay alive until the transfer ends.
  // The explicit size below is needed because a `string_view` need not end in NUL.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // Without a write function curl would print the answer's body to standard output.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // The handle only refers to the list, so it is detached before the list is freed, and both
  // happen after the transfer.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return outcome_of(curl, rc, errbuf);
}

}  // namespace app_lib
