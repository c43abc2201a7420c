#include "tts/download.hpp"

#include "app/download.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

namespace app_lib::tts {

std::string status_text(long code) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {511, "Network Authentication Required"}};
  for (const auto& [c, phrase] : kPhrases)
    if (c == code) return fmt::format("{} {}", code, phrase);
  return std::to_string(code);
}

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const CatalogFile* file = nullptr;
  const std::filesystem::path* dest = nullptr;
  const std::function<void(std::size_t)>* on_piece = nullptr;
  EVP_MD_CTX* digest = nullptr;
  std::FILE* out = nullptr;
  std::uint64_t count = 0;
  std::optional<std::string> error;  // set by the write callback when it stops the transfer

  bool status_ok() {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && code <= 299) return true;
    error = fmt::format("HTTP {} for {}", status_text(code), file->url);
    return false;
  }

  bool open_file() {
    out = std::fopen(dest->c_str(), "wb");
    if (out == nullptr) {
      error = fmt::format("{}: {}", dest->string(), std::strerror(errno));
      return false;
    }
    return true;
  }

  std::size_t write(const char* data, std::size_t size) {
    if (out == nullptr && (!status_ok() || !open_file())) return 0;
    if (size > file->size - count) {
      error = fmt::format("{} is larger than its catalogue size of {} bytes", file->url, file->size);
      return 0;
    }
    EVP_DigestUpdate(digest, data, size);
    if (std::fwrite(data, 1, size, out) != size) {
      error = fmt::format("{}: {}", dest->string(), std::strerror(errno));
      return 0;
    }
    count += size;
    (*on_piece)(size);
    return size;
  }

  static std::size_t on_data(char* data, std::size_t one, std::size_t size, void* self) {
    return static_cast<Transfer*>(self)->write(data, one * size);
  }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<void> download_file(const CatalogFile& file, const std::filesystem::path& dest,
                           const std::function<void(std::size_t)>& on_piece) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return pubcore::fail("could not create the HTTP client");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    return pubcore::fail("could not start a SHA-256 digest");

  Transfer t;
  t.curl = curl.get();
  t.file = &file;
  t.dest = &dest;
  t.on_piece = &on_piece;
  t.digest = digest.get();
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, file.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadPiece));
  // No time limit of the program's own: 30 s to connect, and a stall of 30 s ends the transfer.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tarvoviewer");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
  // Ended at exit like every other transfer of the program.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, +[](void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    return app_lib::transfers_cancelled() ? 1 : 0;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  auto close = [&]() -> bool {
    if (t.out == nullptr) return true;
    // Synced as it is closed: the install renames the folder into place only after every file is on disk.
    bool ok = std::fflush(t.out) == 0 && ::fsync(::fileno(t.out)) == 0;
    ok = std::fclose(t.out) == 0 && ok;
    t.out = nullptr;
    return ok;
  };
  if (t.error) {
    close();
    return pubcore::fail(*t.error);
  }
  if (code != CURLE_OK) {
    close();
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const std::string text = curl_easy_strerror(code);
    const std::string cause = errbuf;
    // Before an answer arrived the request failed: the client's text and its cause. During the
    // body the client's text alone.
    if (status == 0 && !cause.empty() && cause != text) return pubcore::fail(fmt::format("{} ← {}", text, cause));
    return pubcore::fail(cause.empty() ? text : cause);
  }
  if (t.out == nullptr && (!t.status_ok() || !t.open_file())) return pubcore::fail(*t.error);
  if (!close()) return pubcore::fail(fmt::format("{}: {}", dest.string(), std::strerror(errno)));

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(digest.get(), md, &md_len);
  const std::string got = sha256_hex(std::span<const unsigned char>(md, md_len));
  if (got != file.sha256)
    return pubcore::fail(fmt::format("sha256 mismatch for {}: expected {}, got {}", file.name, file.sha256, got));
  return {};
}

}  // namespace app_lib::tts
