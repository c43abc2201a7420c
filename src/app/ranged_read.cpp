#include "app/ranged_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "app/cover_image.hpp"
#include "pubcore/doctype.hpp"
#include "pubcore/zip.hpp"

namespace app_lib {

namespace {

using pubcore::epub::Book;

// Enough first bytes to tell markup and pictures from everything else.
constexpr std::uint64_t kHeadSize = 16;

// Whether the resource must be looked at whole before it is answered: by its name a document,
// or by its first bytes markup in any encoding the view's parsers read, or a picture.
bool needs_inspection(const std::string& entry_path, const Bytes& head) {
  if (is_document_type(pubcore::epub::mime_for(entry_path))) return true;
  if (declared_size(head.data(), head.size()) || image_mime(head).starts_with("image/")) return true;
  std::size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\n' || head[i] == '\r')) ++i;
  if (i < head.size() && head[i] == '<') return true;
  if (head.size() < 2) return false;
  const bool bom = (head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF) ||
                   (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF);
  return bom || (head[0] == '<' && head[1] == 0) || (head[0] == 0 && head[1] == '<');
}

// The whole content as it may be answered: markup without its internal subset, a picture only
// within the budget.
Result<Bytes> inspected(Bytes bytes) {
  if (auto size = declared_size(bytes.data(), bytes.size()); size && size->pixels > kPicturePixelBudget)
    return pubcore::fail(fmt::format("그림이 너무 커서 보여 주지 않습니다 ({}x{}, {}픽셀, 최대 {}픽셀)", size->width,
                                     size->height, size->pixels, kPicturePixelBudget));
  return pubcore::doctype::without_internal_subset(std::move(bytes));
}

// The first bytes of a stored entry, or nothing when they cannot be read that way.
bool head_needs_inspection(pubcore::zip::Archive& archive, const pubcore::zip::Entry& entry,
                           const std::string& entry_path) {
  auto head = archive.read_stored_range(entry, 0, std::min(kHeadSize, entry.uncompressed_size));
  return !head || needs_inspection(entry_path, *head);
}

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
  if (head_needs_inspection(*archive, *entry, entry_path)) return std::nullopt;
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
  // A book that is a single file is a PDF, told by its first bytes: nothing in it is markup or
  // a picture the view takes from here.
  return file_range(book.source.path(), header);
}

class MemoryBody final : public BodyReader {
 public:
  explicit MemoryBody(Bytes bytes) : bytes_(std::move(bytes)) {}
  Result<Bytes> next(std::size_t max) override {
    const std::size_t n = std::min(max, bytes_.size() - pos_);
    Bytes piece(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return piece;
  }

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
};

// Bytes [pos, end) of a stored entry, read from the archive a piece at a time.
class StoredEntryBody final : public BodyReader {
 public:
  StoredEntryBody(pubcore::zip::Archive archive, pubcore::zip::Entry entry, std::uint64_t pos, std::uint64_t end)
      : archive_(std::move(archive)), entry_(std::move(entry)), pos_(pos), end_(end) {}
  Result<Bytes> next(std::size_t max) override {
    const std::uint64_t n = std::min<std::uint64_t>(max, end_ - pos_);
    if (n == 0) return Bytes();
    auto piece = archive_.read_stored_range(entry_, pos_, n);
    if (!piece) return piece;
    if (piece->size() != n) return pubcore::fail("entry shorter than its directory says");
    pos_ += n;
    return piece;
  }

 private:
  pubcore::zip::Archive archive_;
  pubcore::zip::Entry entry_;
  std::uint64_t pos_, end_;
};

// Bytes [pos, end) of a plain file, through its own descriptor.
class FileBody final : public BodyReader {
 public:
  FileBody(int fd, std::uint64_t pos, std::uint64_t end) : fd_(fd), pos_(pos), end_(end) {}
  ~FileBody() override { ::close(fd_); }
  Result<Bytes> next(std::size_t max) override {
    Bytes piece(static_cast<std::size_t>(std::min<std::uint64_t>(max, end_ - pos_)));
    std::size_t done = 0;
    while (done < piece.size()) {
      const ssize_t n = ::pread(fd_, piece.data() + done, piece.size() - done, static_cast<off_t>(pos_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return pubcore::fail(std::system_category().message(errno));
      if (n == 0) return pubcore::fail("file shorter than when it was opened");
      done += static_cast<std::size_t>(n);
    }
    pos_ += done;
    return piece;
  }

 private:
  int fd_;
  std::uint64_t pos_, end_;
};

std::optional<ResourceStream> stored_entry_stream(const std::string& archive_path, const std::string& entry_path,
                                                  std::optional<std::string_view> header) {
  auto archive = pubcore::zip::Archive::open(archive_path);
  if (!archive) return std::nullopt;
  const pubcore::zip::Entry* found = archive->find(entry_path);
  if (found == nullptr || found->method != 0 || (found->flags & 1) != 0 ||
      found->compressed_size != found->uncompressed_size || found->uncompressed_size > pubcore::zip::kMaxEntrySize)
    return std::nullopt;
  // A sound local header, checked as a whole read would.
  if (!archive->check(*found)) return std::nullopt;
  if (head_needs_inspection(*archive, *found, entry_path)) return std::nullopt;
  pubcore::zip::Entry entry = *found;
  ResourceStream stream;
  stream.length = entry.uncompressed_size;
  if (header) stream.range = parse_range(*header, stream.length);
  const std::uint64_t start = stream.range ? stream.range->start : 0;
  const std::uint64_t end = stream.range ? stream.range->end + 1 : stream.length;
  stream.body = std::make_unique<StoredEntryBody>(std::move(*archive), std::move(entry), start, end);
  return stream;
}

std::optional<ResourceStream> file_stream(const std::string& path, std::optional<std::string_view> header) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  ResourceStream stream;
  stream.length = static_cast<std::uint64_t>(st.st_size);
  if (header) stream.range = parse_range(*header, stream.length);
  const std::uint64_t start = stream.range ? stream.range->start : 0;
  const std::uint64_t end = stream.range ? stream.range->end + 1 : stream.length;
  stream.body = std::make_unique<FileBody>(fd, start, end);
  return stream;
}

}  // namespace

std::unique_ptr<BodyReader> bytes_reader(Bytes bytes) { return std::make_unique<MemoryBody>(std::move(bytes)); }

Result<ResourceStream> stream_resource_for_request(const Book& book, std::string_view href,
                                                   std::optional<std::string_view> range_header) {
  const std::string path = pubcore::epub::zip_entry_path(href);
  if (!book.generated.contains(path) && !book.encrypted.contains(path)) {
    auto direct = book.source.is_zip() ? stored_entry_stream(book.source.path(), path, range_header)
                                       : file_stream(book.source.path(), range_header);
    if (direct) return std::move(*direct);
  }
  auto read = read_resource_for_request(book, href, range_header);
  if (!read) return pubcore::fail(std::move(read.error()));
  ResourceStream stream;
  stream.length = read->length;
  stream.range = read->range;
  stream.body = bytes_reader(std::move(read->bytes));
  return stream;
}

Result<ResourceRead> read_resource_for_request(const Book& book, std::string_view href,
                                               std::optional<std::string_view> range_header) {
  if (range_header) {
    if (auto direct = direct_range(book, href, *range_header)) return std::move(*direct);
  }
  auto read_bytes = pubcore::epub::read_resource(book, href);
  if (!read_bytes) return pubcore::fail(std::move(read_bytes.error()));
  auto bytes = book.source.is_zip() ? inspected(std::move(*read_bytes)) : std::move(read_bytes);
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
