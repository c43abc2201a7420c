#include "app/download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include <fmt/core.h>

#include "app/durable_file.hpp"
#include "app/hashing_writer.hpp"
#include "app/library.hpp"
#include "pubcore/text.hpp"

namespace app_lib {

namespace {

// One GET into a file, as the client's callbacks see it.
struct FileReceiver {
  fs::path path;
  std::uint64_t cap = 0;
  std::unique_ptr<HashingWriter> writer;
  bool created = false;
  bool final_headers = false;   // a 2xx answer's headers are complete: what follows is the body
  bool status_refused = false;  // the answer's status is outside 200 to 299
  bool cap_exceeded = false;
  std::optional<std::string> file_error;
  std::uint64_t received = 0;

  bool create_file() {
    writer = std::make_unique<HashingWriter>();
    created = true;
    if (auto err = writer->create(path)) {
      file_error = *err;
      return false;
    }
    return true;
  }
  bool headers(long code, std::optional<std::uint64_t> length) {
    if (code >= 200 && code < 300) {
      final_headers = true;
      if (!created && !create_file()) return false;
      if (length && *length > 0 && *length <= cap) writer->reserve(*length);
      return true;
    }
    // Interim answers and redirects go on; any other status ends the transfer before its body.
    if (code < 200 || (code >= 300 && code < 400)) return true;
    status_refused = true;
    return false;
  }
  bool body(long code, std::string_view piece) {
    if (code < 200 || code >= 300) {
      status_refused = true;
      return false;
    }
    if (!created && !create_file()) return false;
    if (writer == nullptr || file_error) return false;
    received += piece.size();
    if (received > cap) {
      cap_exceeded = true;
      return false;
    }
    if (auto err = writer->write(piece.data(), piece.size())) {
      file_error = *err;
      return false;
    }
    return true;
  }
};

}  // namespace

Result<HttpClient> http(long stall_seconds, long low_speed_bytes) {
  auto client = http_client({.connect_seconds = kConnectTimeoutSeconds,
                             .stall_seconds = stall_seconds,
                             .low_speed_bytes = low_speed_bytes,
                             .receive_buffer_bytes = 256L * 1024L});
  if (!client) return fail("HTTP client could not be created");
  return std::move(*client);
}

Result<std::string> fetch_to_file(HttpClient& client, const std::string& url, const fs::path& file, std::uint64_t cap) {
  FileReceiver receiver;
  receiver.path = file;
  receiver.cap = cap;
  BodySink sink{
      .headers = [&](long code, std::optional<std::uint64_t> length) { return receiver.headers(code, length); },
      .body = [&](long code, std::string_view piece) { return receiver.body(code, piece); },
  };
  // A length announced beyond the cap is refused before the body starts.
  HttpOutcome outcome = http_get(client, url, sink, cap);

  auto drop_file = [&] {
    receiver.writer.reset();
    if (receiver.created) ::unlink(file.c_str());
  };
  if (receiver.status_refused) {
    drop_file();
    return fail(fmt::format("HTTP {} for {}", status_text(outcome.status), url));
  }
  if (receiver.file_error) {
    drop_file();
    return fail(*receiver.file_error);
  }
  if (receiver.cap_exceeded || outcome.too_large) {
    drop_file();
    return fail(fmt::format("내려받는 파일이 서재 용량 상한({} 바이트)을 넘습니다.", cap));
  }
  if (!outcome.completed) {
    drop_file();
    // Once the body has started, the failure is the client's text alone.
    return fail(receiver.final_headers ? outcome.error.text : error_chain(outcome.error));
  }
  if (outcome.status < 200 || outcome.status >= 300) {
    drop_file();
    return fail(fmt::format("HTTP {} for {}", status_text(outcome.status), url));
  }
  if (!receiver.created && !receiver.create_file()) {
    drop_file();
    return fail(*receiver.file_error);
  }
  auto digest = receiver.writer->finish();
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
  if (sha &&
      (digest->size() != sha->size() || pubcore::text::lower_ascii(*digest) != pubcore::text::lower_ascii(*sha))) {
    ::unlink(part.c_str());
    return fail(fmt::format("받은 파일 해시가 다르다: {} != {}", *digest, *sha));
  }
  // The ".part" file comes back synced, and the rename is synced: a power cut leaves the old file
  // or the whole new one.
  if (auto moved = rename_durably(part, target); !moved) {
    ::unlink(part.c_str());
    return fail(moved.error());
  }
  return target;
}

}  // namespace app_lib
