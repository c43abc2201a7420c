// Reading and replacing a book's sidecar files (metadata record, cover copy, annotations, failure
// record). They lie in folders other programs and copied-in books can write to, so a sidecar is
// read only when it is a regular file of its own: opened without following a link and without
// waiting on a FIFO or device, checked with fstat, and read up to a cap. Anything else is logged
// once per reading and read as if there were no sidecar; it is never replaced by a write either,
// so whatever it is stays as it was.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace app_lib {

// Caps: far above what the program writes (a metadata record is a few hundred bytes, a cover
// copy a few tens of kilobytes, covers kept from before they were made small a few megabytes).
inline constexpr std::uint64_t kMetaSidecarCap = 1u << 20;
inline constexpr std::uint64_t kCoverSidecarCap = 16u << 20;

struct SidecarRead {
  enum class Status { Missing, Bad, Read };
  Status status = Status::Missing;
  std::string text;  // the content when read
};

// The sidecar's content; Bad (and logged) for a link, anything but a regular file, a file past
// `cap` bytes, or a failed read.
SidecarRead read_sidecar(const std::filesystem::path& path, std::uint64_t cap);

// Whether a write may put a new sidecar in place of what is at `path`: nothing is there, or a
// regular file (not a link) of at most `cap` bytes.
bool may_replace_sidecar(const std::filesystem::path& path, std::uint64_t cap);

}  // namespace app_lib
