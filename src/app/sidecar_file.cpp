/*
 * Reads a sidecar through one descriptor: the checks are made on the open file, not on its path,
 * so what was checked is what is read. Every refusal goes through `bad`, which logs it.
 * `may_replace_sidecar` applies the same kind and size rules by path before a write.
 */
#include "app/sidecar_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <spdlog/spdlog.h>

namespace app_lib {

namespace {

SidecarRead bad(const std::filesystem::path& path, std::string_view why) {
  spdlog::warn("사이드카 파일을 읽지 않음 {}: {}", path.string(), why);
  return SidecarRead{SidecarRead::Status::Bad, {}};
}

std::string errno_text(int err) { return std::system_category().message(err); }

}  // namespace

SidecarRead read_sidecar(const std::filesystem::path& path, std::uint64_t cap) {
  // O_NOFOLLOW concerns the last path component only; links among the parent folders are still
  // followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return bad(path, errno == ELOOP ? "symbolic link" : errno_text(errno));
  }
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return bad(path, errno_text(errno));
  if (!S_ISREG(st.st_mode)) return bad(path, "not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > cap) return bad(path, "larger than its cap");
  std::string text;
  // Reserved only after the cap check, so the file's size cannot demand more memory than the cap.
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return bad(path, errno_text(errno));
    if (n == 0) break;
    // A file growing while it is read is held to the same cap.
    if (text.size() + static_cast<std::size_t>(n) > cap) return bad(path, "larger than its cap");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return SidecarRead{SidecarRead::Status::Read, std::move(text)};
}

bool may_replace_sidecar(const std::filesystem::path& path, std::uint64_t cap) {
  struct stat st{};
  // lstat judges a link itself, not its target. An error other than ENOENT forbids the write.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= cap;
}

}  // namespace app_lib
