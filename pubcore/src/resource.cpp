// Reading a resource of an open book, and the one way every zip-based reader reads an entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pubcore/codec.hpp"
#include "pubcore/epub.hpp"

namespace pubcore::epub {

namespace {

// Reads until end of file instead of relying on the reported size, so a file that grows or shrinks
// meanwhile is still read to its actual end.
Result<Bytes> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  // Closes the descriptor on every return below, and also when growing the buffer throws.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  // Opening a directory read-only succeeds on POSIX systems, so it has to be refused explicitly.
  if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read before any data arrives is not a failure; the read is
      // simply repeated.
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

// Looks in the generated documents first, then in the source. Generated content returns at once
// and never reaches the decoding step; all lookups share the same decoded path as key.
Result<Bytes> read_resource_unguarded(const Book& book, std::string_view href) {
  std::string path = zip_entry_path(href);
  if (!book.generated.empty()) {
    auto it = book.generated.find(path);
    if (it != book.generated.end()) return it->second;
  }
  Result<Bytes> raw;
  if (book.source.is_zip()) {
    // The archive is opened anew for each call, so no open file is shared between reads.
    auto archive = zip::Archive::open(book.source.path());
    if (!archive) return fail(archive.error());
    raw = read_entry(*archive, path);
  } else {
    // A source that is not a zip is a single file, returned whole whatever the href says.
    raw = read_whole_file(book.source.path());
  }
  if (!raw) return raw;
  if (!book.encrypted.empty()) {
    auto it = book.encrypted.find(path);
    if (it != book.encrypted.end()) {
      // Base64 is the one scheme undone here; any other fails with its name, so the caller does
      // not receive bytes still encoded.
      if (it->second == codec::kBase64) return codec::Base64Codec().decrypt(*raw);
      return fail("지원하지 않는 보호 방식: " + it->second);
    }
  }
  return raw;
}

}  // namespace

// Turns exceptions into error results, so callers have one failure path to handle.
Result<Bytes> read_resource(const Book& book, std::string_view href) {
  try {
    return read_resource_unguarded(book, href);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown error");
  }
}

// An entry that fails the archive's check is reported as not found too, with the reason appended;
// errors during the read itself are passed on unchanged.
Result<Bytes> read_entry(zip::Archive& archive, std::string_view name) {
  auto not_found = [&](const std::string& why) { return fail("entry '" + std::string(name) + "' not found: " + why); };
  const zip::Entry* entry = archive.find(name);
  if (!entry) return not_found("specified file not found in archive");
  if (auto ok = archive.check(*entry); !ok) return not_found(ok.error());
  // The reader reserves at most 16 MiB up front and grows the buffer as data arrives.
  return archive.read(*entry);
}

Result<Bytes> read_struct(zip::Archive& archive, std::string_view name) {
  // Compares the declared size before anything is unpacked. A missing entry falls through, and
  // read_entry words that error.
  if (const zip::Entry* entry = archive.find(name); entry && entry->uncompressed_size > kMaxStructSize)
    return fail("구조 문서가 너무 큼: " + std::string(name) + " (" + std::to_string(entry->uncompressed_size) +
                "바이트, 최대 " + std::to_string(kMaxStructSize) + "바이트)");
  return read_entry(archive, name);
}

std::string too_many(std::string_view what) {
  return std::string(what) + " 개수가 " + std::to_string(kMaxItems) + "개를 넘음";
}

}  // namespace pubcore::epub
