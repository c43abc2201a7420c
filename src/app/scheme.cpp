/*
 * Turns a request path into an answer for the page: a library cover, the open book's manifest or
 * position list, or one of its resources. `epub_scheme_handler` builds the whole body in memory,
 * while `epub_scheme_stream` hands resources out through a reader and wraps the other answers with
 * `whole`. Both take status and headers for a resource from `resource_head`, so the two ways
 * agree. The open book is reached only under `current_book.mutex`, which is not recursive:
 * `handle` takes it itself and must be called without it.
 */
#include "app/scheme.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "app/cover_image.hpp"
#include "app/digest.hpp"
#include "app/library.hpp"
#include "app/ranged_read.hpp"
#include "app/sidecar_file.hpp"
#include "pubcore/epub.hpp"
#include "pubcore/text.hpp"

namespace app_lib {

namespace {

constexpr std::string_view kCoverPrefix = "~cover/";

// The size test comes first so the loop never reads past `data`. The prefix is cast to unsigned
// because a plain char may be signed and would then not equal a byte of 0x80 or more.
bool starts_with_bytes(const std::uint8_t* data, std::size_t size, std::string_view prefix) {
  if (size < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (data[i] != static_cast<std::uint8_t>(prefix[i])) return false;
  return true;
}

// An unsigned 64-bit decimal with an optional leading "+"; nothing for anything else.
std::optional<std::uint64_t> read_number(std::string_view text) {
  // One plus is dropped and no more: "+5" reads as 5, while "+" and "++5" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  // With digits alone left, what can still fail here is overflow: 18446744073709551616, one past
  // the largest value, gives nothing instead of wrapping to 0.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Header names match in any ASCII case and the first match wins. The pointer leads into `headers`,
// so it lasts only as long as that list is left unchanged.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (pubcore::text::iequals_ascii(key, name)) return &value;
  return nullptr;
}

// Decoding precedes the name check, so the check sees the name that will be opened: "%2F" is
// judged as a slash. "a%20b.epub" leads to the file "a b.epub.cover" in the books folder.
SchemeResponse cover_response(Platform& platform, std::string_view encoded_name) {
  const std::string name = pubcore::text::percent_decode_lossy(encoded_name);
  // A NUL would cut the file name short at the system call and open another file.
  if (!is_plain_name(name) || name.find('\0') != std::string::npos)
    return simple_response(400, "text/plain", "bad name");
  auto dir = books_dir(platform);
  if (!dir) return simple_response(404, "text/plain", "no cover");
  // Missing and Bad sidecars both end as 404; `read_sidecar` has already logged the bad ones.
  SidecarRead sidecar = read_sidecar(*dir / (name + ".cover"), kCoverSidecarCap);
  if (sidecar.status != SidecarRead::Status::Read) return simple_response(404, "text/plain", "no cover");
  Bytes bytes(sidecar.text.begin(), sidecar.text.end());
  // A sidecar written before covers were made small is not handed to the page past the budget.
  if (auto size = declared_size(bytes.data(), bytes.size()); size && size->pixels > kCoverPixelBudget)
    return simple_response(404, "text/plain", "no cover");
  // The ".cover" ending says nothing of the format, so the type comes from the bytes.
  auto mime = image_mime(bytes);
  return simple_response(200, mime, std::move(bytes));
}

// The view points into the request's headers, so the request must outlive it. A value with
// unreadable bytes counts as no Range header, and the whole resource is answered.
std::optional<std::string_view> range_header_of(const SchemeRequest& request) {
  if (const std::string* value = find_header(request.headers, "Range"); value && is_visible_header_value(*value))
    return *value;
  return std::nullopt;
}

// Status and headers of a resource answer of `length` bytes, whole or the given range. A book's
// document is sealed by its policy however it is reached: a link, a frame, a typed address.
void resource_head(const SchemeRequest& request, const std::string& path, std::uint64_t length,
                   const std::optional<ByteRange>& range, int& status, Headers& headers) {
  const std::string_view mime = pubcore::epub::mime_for(pubcore::epub::zip_entry_path(path));
  headers = range_response(mime);
  if (is_document_type(mime)) headers.emplace_back("Content-Security-Policy", document_policy(request.book_root));
  // `length` is the full size of the resource, also for a partial answer. Both ends are inclusive:
  // range 0 to 9 of 100 bytes gives "bytes 0-9/100" and a Content-Length of 10.
  if (range) {
    status = 206;
    headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range->start, range->end, length));
    headers.emplace_back("Content-Length", std::to_string(range->size()));
  } else {
    status = 200;
    headers.emplace_back("Content-Length", std::to_string(length));
  }
}

SchemeResponse resource_response(const pubcore::epub::Book& book, const std::string& path,
                                 const SchemeRequest& request) {
  auto read = read_resource_for_request(book, path, range_header_of(request));
  if (!read) {
    spdlog::warn("[epub protocol] {} 실패: {}", path, read.error());
    return simple_response(404, "text/plain", read.error());
  }
  SchemeResponse response;
  resource_head(request, path, read->length, read->range, response.status, response.headers);
  response.body = std::move(read->bytes);
  return response;
}

// The size is taken while the body is still in `response`; the next statement moves it away.
SchemeStream whole(SchemeResponse response) {
  SchemeStream stream{response.status, std::move(response.headers), response.body.size(), nullptr};
  stream.body = bytes_reader(std::move(response.body));
  return stream;
}

// Covers are answered before the lock, as they need no open book. For the rest the lock is held
// until return, because `book` is a reference into the shared state and would dangle if another
// book were put there meanwhile.
SchemeResponse handle(AppState& state, Platform& platform, const SchemeRequest& request) {
  const std::string path = scheme_path(request.path);
  spdlog::debug("[epub protocol] {}", path);

  if (path.size() > 6 && path.starts_with(kCoverPrefix))
    return cover_response(platform, std::string_view(path).substr(kCoverPrefix.size()));

  std::lock_guard lock(state.current_book.mutex);
  if (!state.current_book.book) return simple_response(404, "text/plain", "no book open");
  const pubcore::epub::Book& book = *state.current_book.book;

  if (path == "manifest.json") {
    // The `replace` handler puts U+FFFD for invalid UTF-8, where the default handler would throw.
    auto text = book.manifest.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto response = simple_response(200, "application/webpub+json", text);
    response.headers.emplace_back("x-book-key", book_key(book.source.path()));
    // The page keys what it stores per book with this, never with the book key, which changes
    // at every opening from the library.
    if (auto print = book_fingerprint(book.source.path()); !print.empty())
      response.headers.emplace_back("x-book-fingerprint", std::move(print));
    return response;
  }
  if (path == "positions.json") {
    return simple_response(200, "application/vnd.readium.position-list+json", book.positions.json_text());
  }
  return resource_response(book, path, request);
}

}  // namespace

std::string_view image_mime(const std::uint8_t* data, std::size_t size) {
  // Besides naming the type of empty input, this return is what allows `data[0]` to be read
  // without a size test further down.
  if (size == 0) return "application/octet-stream";
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return "image/jpeg";
  if (size >= 4 && data[0] == 0x89 && data[1] == 0x50 && data[2] == 0x4E && data[3] == 0x47) return "image/png";
  if (size >= 4 && starts_with_bytes(data, size, "GIF8")) return "image/gif";
  // RIFF is a container shared with other formats, so the form name at offset 8, after the tag and
  // a four-byte size, must match too.
  if (size >= 13 && starts_with_bytes(data, size, "RIFF") && starts_with_bytes(data + 8, size - 8, "WEBP"))
    return "image/webp";
  // Text that starts with "<", directly or after a UTF-8 byte order mark, is taken for SVG.
  // Leading white space makes it an octet stream.
  if (data[0] == '<' || (size >= 4 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF && data[3] == '<'))
    return "image/svg+xml";
  return "application/octet-stream";
}

// If stat fails, size and time stay 0 and a key still results, from "path|0|0". A modification
// time before 1970 also counts as 0. Moving the file or changing its size or time in seconds
// changes the hashed text.
std::string book_key(const std::string& path) {
  std::uint64_t size = 0, mtime = 0;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec > 0) mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  }
  return sha256_hex(fmt::format("{}|{}|{}", path, size, mtime)).substr(0, 16);
}

std::string book_fingerprint(const std::string& path) {
  constexpr std::uint64_t kEdge = 64 * 1024;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) return {};
  const auto size = static_cast<std::uint64_t>(end);
  std::string text = fmt::format("{}|", size);
  // A short read fails the whole fingerprint, so a partly read file yields an empty text and not a
  // hash of what happened to arrive.
  auto append = [&](std::uint64_t from, std::uint64_t count) {
    std::string part(count, '\0');
    in.seekg(static_cast<std::streamoff>(from));
    in.read(part.data(), static_cast<std::streamsize>(count));
    if (in.gcount() != static_cast<std::streamsize>(count)) return false;
    text += part;
    return true;
  };
  if (!append(0, std::min(size, kEdge))) return {};
  if (size > kEdge) {
    // The maximum keeps the two edges from overlapping. With 100000 bytes the tail starts at
    // 65536, not at 34464, and takes 34464 bytes; with 200000 it starts at 134464 and takes 65536,
    // leaving the middle out of the hash.
    const std::uint64_t from = std::max(kEdge, size - kEdge);
    if (!append(from, size - from)) return {};
  }
  return sha256_hex(text).substr(0, 16);
}

// Parameters are left out of the comparison by taking the essence. "application/xhtml+xml" and
// "image/svg+xml" match by "+xml", "application/xml" by "/xml"; "text/css" matches nothing.
bool is_document_type(std::string_view mime) {
  const std::string essence = pubcore::epub::media_type_essence(mime);
  if (essence == "text/html" || essence == "text/xml") return true;
  for (std::string_view tail : {"/xml", "+xml", "/xsl", "/xslt"})
    if (essence.ends_with(tail)) return true;
  return false;
}

// Images, styles, fonts and media have no directive of their own and fall back to `default-src`.
// `frame-ancestors` lets only pages of the app's origin hold the document in a frame.
std::string document_policy(std::string_view book_root) {
  // `sandbox` (header only, no flags) also takes away what the directives below cannot name:
  // top-level navigation, pop-ups, downloads, and the book's own origin.
  return fmt::format(
      "sandbox; default-src {0} data: blob:; script-src 'none'; object-src 'none'; worker-src 'none'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors {1}",
      book_root, config::app_origin);
}

SchemeResponse simple_response(int status, std::string_view content_type, Bytes body) {
  SchemeResponse response;
  response.status = status;
  // The expose header lets a script of another origin read headers such as x-book-key, which CORS
  // otherwise hides from it.
  response.headers = {{"Access-Control-Allow-Origin", "*"},
                      {"Access-Control-Expose-Headers", "*"},
                      {"Content-Type", std::string(content_type)}};
  response.body = std::move(body);
  return response;
}

// Accept-Ranges goes out with whole answers too, which tells the client it may ask for parts
// later.
Headers range_response(std::string_view mime) {
  return {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", std::string(mime)}, {"Accept-Ranges", "bytes"}};
}

bool is_visible_header_value(std::string_view value) {
  for (char c : value) {
    // As a signed char, a byte of 0x80 or more would be negative, hence the cast. An empty value
    // passes here; `parse_range` turns it down for lacking the unit.
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b < 0x7F))) return false;
  }
  return true;
}

// For 1000 bytes, "bytes=0-99" gives 0 to 99, "bytes=500-" gives 500 to 999 and "bytes=0-5000" is
// cut to 0 to 999. An unreadable start counts as 0 and an unreadable end as the last byte, so the
// list "bytes=0-1,5-9" gives 0 to 999.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t length) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  const std::string_view rest = header.substr(kUnit.size());
  const std::size_t dash = rest.find('-');
  const std::string_view first = rest.substr(0, dash);
  const std::optional<std::string_view> second =
      dash == std::string_view::npos ? std::nullopt : std::optional(rest.substr(dash + 1));
  // For an empty resource `length - 1` would wrap to the largest value. With 0 here, the final
  // test `start < length` still refuses every range.
  const std::uint64_t last = length == 0 ? 0 : length - 1;

  std::uint64_t start = 0, end = last;
  if (first.empty()) {
    // Without a start the number counts bytes from the end: "bytes=-200" of 1000 starts at 800.
    // More than the length means everything; 0 or an unreadable number puts the start at `length`,
    // which the last test refuses.
    const std::uint64_t n = second ? read_number(*second).value_or(0) : 0;
    start = n > length ? 0 : length - n;
  } else {
    start = read_number(first).value_or(0);
    if (second) end = read_number(*second).value_or(last);
    if (end > last) end = last;
  }
  if (end >= start && start < length) return ByteRange{start, end};
  return std::nullopt;
}

// "//text/a.xhtml?x=1" becomes "text/a.xhtml". Percent escapes stay as they are.
std::string scheme_path(std::string_view uri_path) {
  uri_path = uri_path.substr(0, uri_path.find('?'));
  while (!uri_path.empty() && uri_path.front() == '/') uri_path.remove_prefix(1);
  return std::string(uri_path);
}

SchemeStream epub_scheme_stream(AppState& state, Platform& platform, const SchemeRequest& request) {
  const std::string path = scheme_path(request.path);
  // These paths are the ones `handle` answers without reading a resource. They must branch off
  // before the lock below, since `handle` locks the same mutex.
  if (path == "manifest.json" || path == "positions.json" || (path.size() > 6 && path.starts_with(kCoverPrefix)))
    return whole(handle(state, platform, request));
  std::unique_lock lock(state.current_book.mutex);
  if (!state.current_book.book) return whole(simple_response(404, "text/plain", "no book open"));
  auto stream = stream_resource_for_request(*state.current_book.book, path, range_header_of(request));
  // From here on the book must not be touched, as it may be replaced; the answer is finished from
  // `stream` and the request alone.
  lock.unlock();
  if (!stream) {
    spdlog::warn("[epub protocol] {} 실패: {}", path, stream.error());
    return whole(simple_response(404, "text/plain", stream.error()));
  }
  SchemeStream answer;
  resource_head(request, path, stream->length, stream->range, answer.status, answer.headers);
  // The size is that of the body to be sent, which for a range is less than `stream->length`.
  answer.size = stream->body_size();
  answer.body = std::move(stream->body);
  return answer;
}

SchemeResponse epub_scheme_handler(AppState& state, Platform& platform, const SchemeRequest& request) {
  return handle(state, platform, request);
}

}  // namespace app_lib
