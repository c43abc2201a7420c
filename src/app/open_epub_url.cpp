// The command that opens a book by URL: download or reuse, trim the library, open.
#include <system_error>
#include <utility>

#include "app/async.hpp"
#include "app/book_commands.hpp"
#include "app/download.hpp"
#include "app/library.hpp"

namespace app_lib {

Result<json> open_epub_url(AppState& state, Platform& platform, const std::string& url,
                           const std::optional<std::string>& sha, std::uint64_t opening) {
  auto folder = books_dir(platform);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  fs::remove(fs::temp_directory_path(ec) / "readium_remote.epub", ec);
  // Held through the download, and again in the opening step, so that a removal of the same book
  // is refused rather than overlapping either.
  const fs::path name = *folder / download_file_name(url, sha);
  bool known = false;
  Result<fs::path> target;
  {
    // Released before the opening step waits its turn: an opening of the same book queued ahead
    // of it would otherwise wait for this claim while this step waits for that opening.
    BookClaim claim = BookClaim::wait(name);
    known = fs::exists(fs::symlink_status(name, ec));
    target = download_into(*folder, url, sha);
  }
  if (!target) return fail(target.error());
  return async::in_opening_order([&]() -> Result<json> {
    // Never waited for on the openings lane: whoever holds the book (another download of it, a
    // removal) would hold up every opening.
    std::optional<BookClaim> claim = BookClaim::try_take(*target);
    if (!claim || (opening != 0 && state.current_book.openings_asked.load() != opening))
      return fail(std::string(kOpenedMeanwhile));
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
  });
}

}  // namespace app_lib
