// Reading a resource of the open book for one scheme request. A satisfiable range of a stored
// zip entry or of a PDF file is read on its own, without the rest of the entry or file: media
// and PDF views send many small ranges of large files. Everything else, and every case the
// direct read cannot answer, goes through `read_resource` and is cut from the whole content,
// so the bytes answered are the same either way.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/scheme.hpp"
#include "pubcore/epub.hpp"

namespace app_lib {

struct ResourceRead {
  std::uint64_t length = 0;        // the whole resource's byte count
  std::optional<ByteRange> range;  // the range answered, or nothing for the whole resource
  Bytes bytes;                     // exactly the bytes answered
};

// `range_header` is the Range header value when it is present and readable.
Result<ResourceRead> read_resource_for_request(const pubcore::epub::Book& book, std::string_view href,
                                               std::optional<std::string_view> range_header);

}  // namespace app_lib
