#include "tts/download.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "app/digest.hpp"
#include "app/http_client.hpp"

namespace app_lib::tts {

namespace {

struct Transfer {
  const CatalogFile* file = nullptr;
  const std::filesystem::path* dest = nullptr;
  const std::function<void(std::size_t)>* on_piece = nullptr;
  Sha256Stream* digest = nullptr;
  std::FILE* out = nullptr;
  std::uint64_t count = 0;
  std::optional<std::string> error;  // set by the write callback when it stops the transfer

  bool status_ok(long code) {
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

  bool write(long code, std::string_view piece) {
    if (out == nullptr && (!status_ok(code) || !open_file())) return false;
    if (piece.size() > file->size - count) {
      error = fmt::format("{} is larger than its catalogue size of {} bytes", file->url, file->size);
      return false;
    }
    digest->update(piece.data(), piece.size());
    if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
      error = fmt::format("{}: {}", dest->string(), std::strerror(errno));
      return false;
    }
    count += piece.size();
    (*on_piece)(piece.size());
    return true;
  }
};

}  // namespace

Result<void> download_file(const CatalogFile& file, const std::filesystem::path& dest,
                           const std::function<void(std::size_t)>& on_piece) {
  // No time limit of the program's own: 30 s to connect, and a stall of 30 s ends the transfer.
  auto client = http_client({.connect_seconds = 30,
                             .stall_seconds = 30,
                             .receive_buffer_bytes = static_cast<long>(kDownloadPiece),
                             .user_agent = "tarvoviewer"});
  if (!client) return pubcore::fail("could not create the HTTP client");
  Sha256Stream digest;
  if (!digest.ready()) return pubcore::fail("could not start a SHA-256 digest");

  Transfer t;
  t.file = &file;
  t.dest = &dest;
  t.on_piece = &on_piece;
  t.digest = &digest;
  BodySink sink{.body = [&t](long code, std::string_view piece) { return t.write(code, piece); }};
  const HttpOutcome outcome = http_get(*client, file.url, sink);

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
  if (!outcome.completed) {
    close();
    // Before an answer arrived the request failed: the client's text and its cause. During the
    // body the client's text alone.
    if (outcome.detail.empty()) return pubcore::fail(outcome.error.text);
    if (outcome.status == 0) return pubcore::fail(fmt::format("{} ← {}", outcome.error.text, outcome.detail));
    return pubcore::fail(outcome.detail);
  }
  if (t.out == nullptr && (!t.status_ok(outcome.status) || !t.open_file())) return pubcore::fail(*t.error);
  if (!close()) return pubcore::fail(fmt::format("{}: {}", dest.string(), std::strerror(errno)));

  const std::string got = digest.finish_hex();
  if (got != file.sha256)
    return pubcore::fail(fmt::format("sha256 mismatch for {}: expected {}, got {}", file.name, file.sha256, got));
  return {};
}

}  // namespace app_lib::tts
