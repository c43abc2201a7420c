// Reading a resource of the open book for one scheme request. A satisfiable range of a stored
// zip entry or of a PDF file is read on its own, without the rest of the entry or file: media
// and PDF views send many small ranges of large files. Everything else, and every case the
// direct read cannot answer, goes through `read_resource` and is cut from the whole content,
// so the bytes answered are the same either way.
//
// A resource the web view would parse as markup or decode as a picture is always answered from
// its whole content, looked at first: markup loses the internal subset of its document type
// declaration (pubcore/doctype.hpp), and a picture whose header declares more pixels than
// `kPicturePixelBudget` is refused. Which it is comes from its name and its first bytes, since
// the view sniffs pictures whatever the name says.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "app/scheme.hpp"
#include "pubcore/epub.hpp"

namespace app_lib {

// Most pixels a picture of a book may declare to be answered (see docs/design.md).
inline constexpr std::uint64_t kPicturePixelBudget = 40'000'000;

struct ResourceRead {
  std::uint64_t length = 0;        // the whole resource's byte count
  std::optional<ByteRange> range;  // the range answered, or nothing for the whole resource
  Bytes bytes;                     // exactly the bytes answered
};

// `range_header` is the Range header value when it is present and readable.
Result<ResourceRead> read_resource_for_request(const pubcore::epub::Book& book, std::string_view href,
                                               std::optional<std::string_view> range_header);

// An answer's body handed out piece by piece. It owns what it reads from (an open file or
// archive, or the bytes), so it outlives the lock on the open book and the book itself.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The next bytes of the body, at most `max` of them; empty once the body is over.
  virtual Result<Bytes> next(std::size_t max) = 0;
};
std::unique_ptr<BodyReader> bytes_reader(Bytes bytes);

struct ResourceStream {
  std::uint64_t length = 0;        // the whole resource's byte count
  std::optional<ByteRange> range;  // the range answered, or nothing for the whole resource
  std::unique_ptr<BodyReader> body;
  std::uint64_t body_size() const { return range ? range->size() : length; }
};

// The same answer as `read_resource_for_request`, but a stored zip entry or a PDF file (whole or
// any range, an open end included) is read from disk only as the body is taken, never as a
// whole: a long audio track played and sought costs one piece of memory at a time. Every other
// resource is read whole first, as the scheme reads it.
Result<ResourceStream> stream_resource_for_request(const pubcore::epub::Book& book, std::string_view href,
                                                   std::optional<std::string_view> range_header);

}  // namespace app_lib
