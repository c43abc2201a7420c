#include "app/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <atomic>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <curl/curl.h>
#include <fmt/core.h>
#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/book_commands.hpp"
#include "app/library.hpp"
#include "app/durable_file.hpp"
#include "pubcore/text.hpp"

namespace app_lib {

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
void ensure_curl() { static CurlGlobal once; }

std::atomic<bool> cancelled{false};

int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancelled.load() ? 1 : 0; }

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(hex[data[i] >> 4]);
    out.push_back(hex[data[i] & 15]);
  }
  return out;
}

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Writes a body to its file and hashes it in the same pass over the data. The receiver copies
// each block into a fixed set of 1 MiB buffers; one thread writes the buffers to the file in
// order while another feeds them to SHA-256, so that hashing, writing and receiving overlap
// instead of adding up. Memory stays bounded by the buffer count.
class Tee {
 public:
  static constexpr std::size_t kBlock = 1 << 20;
  static constexpr std::size_t kBlocks = 8;

  ~Tee() {
    stop();
    if (fd_ >= 0) ::close(fd_);
    EVP_MD_CTX_free(md_);
  }
  // The file system's error text on failure.
  std::optional<std::string> create(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return errno_text(errno);
    md_ = EVP_MD_CTX_new();
    if (!md_ || EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) != 1) return std::string("SHA-256 unavailable");
    for (auto& b : blocks_) b.data.resize(kBlock);
    for (std::size_t i = 0; i < kBlocks; ++i) free_.push_back(i);
    writer_ = std::thread([this] { consume(true); });
    hasher_ = std::thread([this] { consume(false); });
    return std::nullopt;
  }
  // Reserves disk blocks for an announced length (the file's size is left alone, so a shorter
  // body leaves no padding); saves the file system's allocating on the way.
  void reserve(std::uint64_t length) {
    if (fd_ >= 0 && length > 0) ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
  }
  std::optional<std::string> write(const char* data, std::size_t size) {
    while (size > 0) {
      if (current_ == kNone) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty() || error_; });
        if (error_) return *error_;
        current_ = free_.front();
        free_.pop_front();
        blocks_[current_].used = 0;
      }
      Block& b = blocks_[current_];
      std::size_t n = std::min(size, kBlock - b.used);
      std::memcpy(b.data.data() + b.used, data, n);
      b.used += n;
      data += n;
      size -= n;
      if (b.used == kBlock) dispatch();
    }
    std::lock_guard lock(mutex_);
    if (error_) return *error_;
    return std::nullopt;
  }
  // Writes out the rest, closes the file and answers the digest.
  Result<std::string> finish() {
    if (current_ != kNone) dispatch();
    stop();
    if (error_) return fail(*error_);
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(errno_text(errno));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md_, digest, &length);
    return to_hex(digest, length);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Block {
    std::vector<char> data;
    std::size_t used = 0;
    int pending = 0;  // consumers that still have to see it
  };

  void dispatch() {
    {
      std::lock_guard lock(mutex_);
      blocks_[current_].pending = 2;
      ready_.push_back(current_);
    }
    current_ = kNone;
    changed_.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (hasher_.joinable()) hasher_.join();
  }
  // Takes the blocks in order; the writer writes them, the hasher hashes them.
  void consume(bool writer) {
    std::size_t next = 0;  // index into the order of dispatched blocks
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return next < ready_.size() + taken_ || done_ || (writer && error_); });
        if (writer && error_) return;
        if (next >= ready_.size() + taken_) return;  // done and drained
        index = ready_[next - taken_];
      }
      Block& b = blocks_[index];
      if (writer) {
        if (auto err = write_all(b.data.data(), b.used)) {
          std::lock_guard lock(mutex_);
          error_ = *err;
          changed_.notify_all();
          return;
        }
      } else {
        EVP_DigestUpdate(md_, b.data.data(), b.used);
      }
      ++next;
      {
        std::lock_guard lock(mutex_);
        if (--b.pending == 0) {
          // Both consumers are past this block: it is the oldest in the order, so drop it.
          ready_.pop_front();
          ++taken_;
          free_.push_back(index);
        }
      }
      changed_.notify_all();
    }
  }
  std::optional<std::string> write_all(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_text(errno);
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

  int fd_ = -1;
  EVP_MD_CTX* md_ = nullptr;
  std::array<Block, kBlocks> blocks_;
  std::size_t current_ = kNone;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<std::size_t> ready_;  // dispatched blocks not yet seen by both consumers, in order
  std::size_t taken_ = 0;          // blocks dropped from the front of `ready_` so far
  bool done_ = false;
  std::optional<std::string> error_;
  std::thread writer_, hasher_;
};

// One GET into a file, as the curl callbacks see it.
struct Transfer {
  CURL* curl = nullptr;
  fs::path path;
  std::uint64_t cap = 0;
  std::unique_ptr<Tee> tee;
  bool created = false;
  bool final_headers = false;   // a 2xx answer's headers are complete: what follows is the body
  bool status_refused = false;  // the answer's status is outside 200 to 299
  bool cap_exceeded = false;
  std::optional<std::string> file_error;
  std::uint64_t received = 0;

  long code() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  bool create_file() {
    tee = std::make_unique<Tee>();
    created = true;
    if (auto err = tee->create(path)) {
      file_error = *err;
      return false;
    }
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  long code = t->code();
  if (code >= 200 && code < 300) {
    t->final_headers = true;
    if (!t->created && !t->create_file()) return 0;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        static_cast<std::uint64_t>(length) <= t->cap)
      t->tee->reserve(static_cast<std::uint64_t>(length));
    return n;
  }
  // Interim answers and redirects go on; any other status ends the transfer before its body.
  if (code < 200 || (code >= 300 && code < 400)) return n;
  t->status_refused = true;
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  long code = t->code();
  if (code < 200 || code >= 300) {
    t->status_refused = true;
    return 0;
  }
  if (!t->created && !t->create_file()) return 0;
  if (t->tee == nullptr || t->file_error) return 0;
  t->received += n;
  if (t->received > t->cap) {
    t->cap_exceeded = true;
    return 0;
  }
  if (auto err = t->tee->write(data, n)) {
    t->file_error = *err;
    return 0;
  }
  return n;
}

HttpError curl_failure(CURL* curl, CURLcode rc, const char* errbuf) {
  HttpError error{curl_easy_strerror(rc), {}};
  if (errbuf && errbuf[0] && error.text != errbuf) error.causes.emplace_back(errbuf);
  long os_errno = 0;
  if (curl && curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0)
    error.causes.push_back(fmt::format("{} (os error {})", errno_text(static_cast<int>(os_errno)), os_errno));
  return error;
}

void common_options(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
}

// Sidecar names are excluded from the cap's candidates; the name is read as UTF-8, lossily.
bool sidecar_file(const fs::path& path) { return is_sidecar_name(pubcore::text::utf8_lossy(path.filename().native())); }

}  // namespace

void cancel_transfers() { cancelled = true; }
bool transfers_cancelled() { return cancelled.load(); }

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
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [number, reason] : reasons)
    if (number == code) return fmt::format("{} {}", code, reason);
  return fmt::format("{} <unknown status code>", code);
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return to_hex(digest, length);
}

std::string download_key(std::string_view url, const std::optional<std::string>& sha) {
  if (sha && sha->size() >= 16 && is_hex(*sha)) return libtext::lower_ascii(*sha);
  return sha256_hex(url);
}

std::string download_slug(std::string_view url) {
  std::string_view rest = url;
  while (rest.ends_with("/file")) rest.remove_suffix(5);
  while (rest.ends_with("/")) rest.remove_suffix(1);
  if (auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
  std::string name = pubcore::text::utf8_lossy(libtext::percent_decode(rest));
  while (name.ends_with(".epub")) name.resize(name.size() - 5);

  std::string slug;
  std::size_t taken = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  int32_t i = 0, length = static_cast<int32_t>(name.size());
  while (i < length && taken < kSlugMax) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;
    int8_t type = u_charType(c);
    bool number = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || number || c == '-' || c == '.' || c == '_') {
      slug.append(name, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
      ++taken;
    }
  }
  return slug.empty() ? std::string("book") : slug;
}

std::string download_file_name(std::string_view url, const std::optional<std::string>& sha) {
  return fmt::format("{}-{}.epub", download_key(url, sha).substr(0, 16), download_slug(url));
}

fs::path part_path(const fs::path& target) {
  fs::path part = target;
  part.replace_extension(".part");
  return part;
}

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

Result<HttpClient> http(long stall_seconds) {
  ensure_curl();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("HTTP client could not be created");
  common_options(curl);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
  // A transfer that stalls (less than one byte a second for this long) ends with a time-out.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
  return HttpClient(curl);
}

Result<HttpClient> http_upload_client() {
  ensure_curl();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("HTTP client could not be created");
  common_options(curl);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kUploadTimeoutSeconds);
  return HttpClient(curl);
}

Result<std::string> fetch_to_file(HttpClient& client, const std::string& url, const fs::path& file,
                                  std::uint64_t cap) {
  CURL* curl = static_cast<CURL*>(client.handle());
  Transfer t;
  t.curl = curl;
  t.path = file;
  t.cap = cap;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // A length announced beyond the cap is refused before the body starts.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  auto drop_file = [&] {
    t.tee.reset();
    if (t.created) ::unlink(file.c_str());
  };
  if (t.status_refused) {
    drop_file();
    return fail(fmt::format("HTTP {} for {}", status_text(t.code()), url));
  }
  if (t.file_error) {
    drop_file();
    return fail(*t.file_error);
  }
  if (t.cap_exceeded || rc == CURLE_FILESIZE_EXCEEDED) {
    drop_file();
    return fail(fmt::format("내려받는 파일이 서재 용량 상한({} 바이트)을 넘습니다.", cap));
  }
  if (rc != CURLE_OK) {
    drop_file();
    HttpError error = curl_failure(curl, rc, errbuf);
    // Once the body has started, the failure is the client's text alone.
    return fail(t.final_headers ? error.text : error_chain(error));
  }
  long code = t.code();
  if (code < 200 || code >= 300) {
    drop_file();
    return fail(fmt::format("HTTP {} for {}", status_text(code), url));
  }
  if (!t.created && !t.create_file()) {
    drop_file();
    return fail(*t.file_error);
  }
  auto digest = t.tee->finish();
  if (!digest) {
    drop_file();
    return fail(digest.error());
  }
  return digest;
}

Result<fs::path> download_into(const fs::path& folder, const std::string& url, const std::optional<std::string>& sha) {
  std::string name = download_file_name(url, sha);
  // The name is built from hexadecimal digits and filtered characters; checked anyway before use.
  if (!is_plain_name(name)) return fail("잘못된 책 이름입니다.");
  fs::path target = folder / name;
  struct stat st{};
  if (sha && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return target;

  auto client = http();
  if (!client) return fail(client.error());
  fs::path part = part_path(target);
  auto digest = fetch_to_file(*client, url, part);
  if (!digest) return fail(digest.error());
  if (sha && (digest->size() != sha->size() || libtext::lower_ascii(*digest) != libtext::lower_ascii(*sha))) {
    ::unlink(part.c_str());
    return fail(fmt::format("받은 파일 해시가 다르다: {} != {}", *digest, *sha));
  }
  // Synced before the rename, and the rename synced: a power cut leaves the old file or the whole new one.
  if (auto synced = sync_path(part); !synced) {
    ::unlink(part.c_str());
    return fail(synced.error());
  }
  if (auto moved = rename_durably(part, target); !moved) return fail(moved.error());
  return target;
}

void prune_cache(const fs::path& folder, const fs::path& keep, const std::optional<fs::path>& open_book,
                 std::uint64_t cap) {
  struct Candidate {
    timespec mtime;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (sidecar_file(it->path())) continue;
    candidates.push_back({st.st_mtim, static_cast<std::uint64_t>(st.st_size), it->path()});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
  });
  std::uint64_t total = 0;
  for (const auto& c : candidates) {
    total = total > UINT64_MAX - c.size ? UINT64_MAX : total + c.size;
    if (total <= cap) continue;
    if (c.path == keep || (open_book && c.path == *open_book)) continue;
    // A book being opened or read by the scan is left for the next download's cap.
    auto claim = BookClaim::try_take(c.path);
    if (!claim) continue;
    ::unlink(c.path.c_str());
    SidecarPaths sidecars = sidecar_paths(c.path);
    ::unlink(sidecars.meta.c_str());
    ::unlink(sidecars.cover.c_str());
    ::unlink(sidecars.annots.c_str());
    ::unlink(sidecars.unreadable.c_str());
  }
}

Result<json> open_epub_url(AppState& state, Platform& platform, const std::string& url,
                           const std::optional<std::string>& sha) {
  auto folder = books_dir(platform);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  fs::remove(fs::temp_directory_path(ec) / "readium_remote.epub", ec);
  // Held from the download to the opening step, so that a removal of the same book is refused
  // rather than overlapping it.
  BookClaim claim = BookClaim::wait(*folder / download_file_name(url, sha));
  auto target = download_into(*folder, url, sha);
  if (!target) return fail(target.error());
  prune_cache(*folder, *target, open_book_path(state));
  auto book = open_cached(*target);
  if (!book) return fail(book.error());
  return json(open_step(state.current_book, std::move(*book)));
}

Result<json> post_events(const std::string& batch) {
  const char* value = std::getenv("TRACK_SERVER");
  if (value == nullptr || *value == '\0' || !pubcore::text::is_valid_utf8(value)) return fail("TRACK_SERVER 미설정");
  std::string base = value;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = fmt::format("{}/events", base);

  auto client = http_upload_client();
  if (!client) return fail(client.error());
  CURL* curl = static_cast<CURL*>(client->handle());
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  // No "Expect: 100-continue" round trip: the batch goes out with the request.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, batch.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(batch.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // The answer's body is not used.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
    return size * count;
  });
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) return fail(error_chain(curl_failure(curl, rc, errbuf)));
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code >= 300) return fail(fmt::format("HTTP {}", status_text(code)));
  return json(nullptr);
}

}  // namespace app_lib
