// The command that opens a book by URL: download or reuse, trim the library, open.
#include <system_error>
#include <utility>

#include "app/book_commands.hpp"
#include "app/download.hpp"
#include "app/library.hpp"

namespace app_lib {

Result<json> open_epub_url(AppState& state, Platform& platform, const std::string& url,
                           const std::optional<std::string>& sha) {
  auto folder = books_dir(platform);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  fs::remove(fs::temp_directory_path(ec) / "readium_remote.epub", ec);
  // Held from the download to the opening step, so that a removal of the same book is refused
  // rather than overlapping it.
  const fs::path name = *folder / download_file_name(url, sha);
  BookClaim claim = BookClaim::wait(name);
  const bool known = fs::exists(fs::symlink_status(name, ec));
  auto target = download_into(*folder, url, sha);
  if (!target) return fail(target.error());
  auto book = open_cached(*target);
  if (!book) {
    // A download that is no publication is not a library book; a book that opened before and
    // fails now stays, listed as unreadable.
    if (!known) remove_book_files(*target);
    return fail(book.error());
  }
  // Trimmed only once the new book is in: a failed download takes no other book with it.
  prune_cache(*folder, *target, open_book_path(state));
  return json(open_step(state.current_book, std::move(*book)));
}

}  // namespace app_lib
