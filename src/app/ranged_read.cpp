#include "app/ranged_read.hpp"

#include <cstdio>
#include <memory>

#include "pubcore/zip.hpp"

namespace app_lib {

namespace {

using pubcore::epub::Book;

// The range read straight from a stored zip entry, or nothing when this entry cannot be
// answered that way (the caller then reads it whole).
std::optional<ResourceRead> stored_entry_range(const std::string& archive_path, const std::string& entry_path,
                                               std::string_view header) {
  auto archive = pubcore::zip::Archive::open(archive_path);
  if (!archive) return std::nullopt;
  const pubcore::zip::Entry* entry = archive->find(entry_path);
  // Only plain stored entries: an encrypted (bit 0) or inconsistent entry takes the whole-read
  // road, which reports its error exactly.
  if (entry == nullptr || entry->method != 0 || (entry->flags & 1) != 0 ||
      entry->compressed_size != entry->uncompressed_size || entry->uncompressed_size > pubcore::zip::kMaxEntrySize)
    return std::nullopt;
  const std::uint64_t length = entry->uncompressed_size;
  auto range = parse_range(header, length);
  if (!range) return std::nullopt;
  auto bytes = archive->read_stored_range(*entry, range->start, range->size());
  if (!bytes || bytes->size() != range->size()) return std::nullopt;
  return ResourceRead{length, range, std::move(*bytes)};
}

std::optional<ResourceRead> file_range(const std::string& path, std::string_view header) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  if (::fseeko(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ::ftello(file.get());
  if (end < 0) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(end);
  auto range = parse_range(header, length);
  if (!range) return std::nullopt;
  if (::fseeko(file.get(), static_cast<off_t>(range->start), SEEK_SET) != 0) return std::nullopt;
  Bytes bytes(range->size());
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return std::nullopt;
  return ResourceRead{length, range, std::move(bytes)};
}

std::optional<ResourceRead> direct_range(const Book& book, std::string_view href, std::string_view header) {
  const std::string path = pubcore::epub::zip_entry_path(href);
  // Generated and encoded entries are only known as whole content.
  if (book.generated.contains(path) || book.encrypted.contains(path)) return std::nullopt;
  if (book.source.is_zip()) return stored_entry_range(book.source.path(), path, header);
  return file_range(book.source.path(), header);
}

}  // namespace

Result<ResourceRead> read_resource_for_request(const Book& book, std::string_view href,
                                               std::optional<std::string_view> range_header) {
  if (range_header) {
    if (auto direct = direct_range(book, href, *range_header)) return std::move(*direct);
  }
  auto bytes = pubcore::epub::read_resource(book, href);
  if (!bytes) return pubcore::fail(std::move(bytes.error()));
  ResourceRead read;
  read.length = bytes->size();
  if (range_header) read.range = parse_range(*range_header, read.length);
  if (read.range) {
    if (read.range->start == 0 && read.range->end + 1 == read.length) {
      read.bytes = std::move(*bytes);
    } else {
      read.bytes.assign(bytes->begin() + static_cast<std::ptrdiff_t>(read.range->start),
                        bytes->begin() + static_cast<std::ptrdiff_t>(read.range->end + 1));
    }
  } else {
    read.bytes = std::move(*bytes);
  }
  return read;
}

}  // namespace app_lib
