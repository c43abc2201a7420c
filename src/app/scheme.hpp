// The epub URL scheme: how the open book, its manifest and position list, and library covers
// are answered to the page. `epub_scheme_handler` (app.hpp) is a pure function of the request
// and the shared state; the platform layer only carries requests and answers.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace app_lib {

// Media type of an image by its first bytes.
std::string_view image_mime(const std::uint8_t* data, std::size_t size);
inline std::string_view image_mime(const Bytes& bytes) { return image_mime(bytes.data(), bytes.size()); }

// The 16-hex-digit key of a book file: SHA-256 of "path|size|mtime".
std::string book_key(const std::string& path);
// The 16-hex-digit fingerprint of a book file's content: SHA-256 of its size, its first and its
// last 64 KiB (where a zip keeps its directory of entry checksums and a PDF its cross-reference
// table), so it stays when the file is moved or opened again and differs between two books.
// Empty when the file cannot be read.
std::string book_fingerprint(const std::string& path);

// Whether an answer of this media type is a document a frame could show and run: HTML, XHTML,
// SVG, any XML, XSL.
bool is_document_type(std::string_view mime);
// The content policy every book document is answered with: nothing runs, nothing is submitted,
// nothing navigates the window, and nothing is loaded from outside `book_root` (plus data: and
// blob: for media).
std::string document_policy(std::string_view book_root);

// A plain answer: status, CORS headers, content type and body.
SchemeResponse simple_response(int status, std::string_view content_type, Bytes body);
inline SchemeResponse simple_response(int status, std::string_view content_type, std::string_view body) {
  return simple_response(status, content_type, Bytes(body.begin(), body.end()));
}
// The head shared by every resource answer; status, range and length are added by the caller.
Headers range_response(std::string_view mime);

// One satisfiable byte range, both ends inclusive.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t size() const { return end - start + 1; }
  bool operator==(const ByteRange&) const = default;
};
// The range a Range header value asks of a resource of `length` bytes, or nothing when the
// whole resource is to be answered (no usable header, other unit, unsatisfiable range).
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t length);
// Whether a header value may be read at all: visible ASCII, space and tab only.
bool is_visible_header_value(std::string_view value);

// The request path as the handler reads it: query cut, every leading "/" removed.
std::string scheme_path(std::string_view uri_path);

class BodyReader;
// The scheme's answer with a body to be taken piece by piece: the same status, headers and bytes
// as `epub_scheme_handler`, but a resource that can be read from disk a piece at a time is not
// read before it is sent. The open book is locked only while the answer is prepared; the body
// reads from its own handle on the book's file. For the loopback media server.
struct SchemeStream {
  int status = 200;
  Headers headers;
  std::uint64_t size = 0;
  std::unique_ptr<BodyReader> body;
};
SchemeStream epub_scheme_stream(AppState& state, Platform& platform, const SchemeRequest& request);

}  // namespace app_lib
