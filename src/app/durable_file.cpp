/*
 * Replaces files by way of a synced temporary file and a rename. write_file_durably chains
 * write_all, fsync, close and rename_durably, and a failed step keeps the rename from happening.
 * rename_durably can also be called alone for a file already synced, and it uses sync_path to
 * flush the folders. Failures travel back as the system's message for errno.
 */
#include "app/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace app_lib {

namespace fs = std::filesystem;
using pubcore::fail;
using pubcore::Result;

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

// A single write may take fewer bytes than asked, so the loop goes on from `done`; a call
// interrupted by a signal is repeated.
Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A name no other writer in this process or another uses at the same time.
fs::path unique_temp(const fs::path& path) {
  // The process id separates programs and the counter separates calls: the first call in process
  // 71 for "a.json" gives ".a.json.71-0.tmp".
  static std::atomic<unsigned> counter{0};
  std::string name = "." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)) + ".tmp";
  return path.parent_path() / name;
}

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare file name has an empty parent path, which cannot be opened for syncing.
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

Result<void> sync_path(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  const int rc = ::fsync(fd);
  // Saved at once, because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; that is no reason to fail a write.
  if (rc != 0 && err != EINVAL && err != EROFS) return fail(errno_text(err));
  return {};
}

Result<void> rename_durably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text(errno));
  auto synced = sync_path(folder_of(to));
  if (!synced) return synced;
  if (folder_of(from) != folder_of(to)) return sync_path(folder_of(from));
  return {};
}

Result<void> write_file_durably(const fs::path& path, std::string_view bytes, const fs::path& temp) {
  const bool own_temp = temp.empty();
  const fs::path part = own_temp ? unique_temp(path) : temp;
  // A generated name must not exist yet, while a name given by the caller may be left over from an
  // earlier run and is truncated.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (own_temp ? O_EXCL : 0);
  const int fd = ::open(part.c_str(), flags, 0644);
  if (fd < 0) return fail(errno_text(errno));
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(errno_text(errno));
  // The close runs even after a failure, but its error counts only if nothing failed before it.
  if (::close(fd) != 0 && written) written = fail(errno_text(errno));
  if (written) written = rename_durably(part, path);
  if (!written && own_temp) ::unlink(part.c_str());
  return written;
}

}  // namespace app_lib
