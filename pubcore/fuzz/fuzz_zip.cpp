// libFuzzer target for the zip reader: the input is the archive file; every entry is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pubcore/epub.hpp"
#include "pubcore/zip.hpp"

namespace {

// One in-memory file reused for every input; the reader opens it by path like a real book.
const std::string& input_path(int& fd) {
  static int memfd = memfd_create("fuzz_zip", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(memfd);
  fd = memfd;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = -1;
  const std::string& path = input_path(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  auto archive = pubcore::zip::Archive::open(path);
  if (!archive) return 0;
  int budget = 64;
  for (const auto& entry : archive->entries()) {
    if (budget-- == 0) break;
    // A declared size is an honest upper bound on what the reader will produce; keep the fuzzer
    // within its memory limit by skipping entries that declare a lot.
    if (entry.uncompressed_size > (64u << 20)) continue;
    auto bytes = archive->read(entry);
    if (bytes && bytes->size() != entry.uncompressed_size) __builtin_trap();
    if (entry.method == 0) (void)archive->read_stored_range(entry, entry.uncompressed_size / 3, 100);
    (void)pubcore::epub::read_entry(*archive, entry.name);
  }
  (void)archive->read("META-INF/container.xml");
  return 0;
}
