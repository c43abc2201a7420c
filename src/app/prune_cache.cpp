// Trimming the library folder to its size cap after a download.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include "app/download.hpp"
#include "app/library.hpp"
#include "pubcore/text.hpp"

namespace app_lib {

namespace {

// Sidecar names are excluded from the cap's candidates; the name is read as UTF-8, lossily.
bool sidecar_file(const fs::path& path) { return is_sidecar_name(pubcore::text::utf8_lossy(path.filename().native())); }

}  // namespace

void prune_cache(const fs::path& folder, const fs::path& keep, const std::optional<fs::path>& open_book,
                 std::uint64_t cap) {
  struct Candidate {
    timespec mtime;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (sidecar_file(it->path())) continue;
    candidates.push_back({st.st_mtim, static_cast<std::uint64_t>(st.st_size), it->path()});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
  });
  std::uint64_t total = 0;
  for (const auto& c : candidates) {
    total = total > UINT64_MAX - c.size ? UINT64_MAX : total + c.size;
    if (total <= cap) continue;
    if (c.path == keep || (open_book && c.path == *open_book)) continue;
    // A book being opened or read by the scan is left for the next download's cap.
    auto claim = BookClaim::try_take(c.path);
    if (!claim) continue;
    remove_book_files(c.path);
  }
}

}  // namespace app_lib
