// Commands on the open book: opening a file, the annotation sidecar, and wiping the
// application's data. Also the opening step every book-opening command ends with.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "pubcore/epub.hpp"

namespace app_lib {

// The base URL under which the scheme serves the open book; every opening command answers it.
inline constexpr std::string_view kBookBaseUrl = "epub://localhost/";
// Largest annotation text that is stored: 20 MiB.
inline constexpr std::size_t kAnnotsLimit = 20u * 1048576u;
// Delay between answering `wipe_app_data` and the exit request.
inline constexpr int kWipeExitDelayMs = 300;

// The opening step: puts a book that was read completely in place of the open one and
// answers the base URL. Holds `CurrentBook` only for the swap; the previous book is
// released after the lock.
std::string open_step(CurrentBook& current, pubcore::epub::Book book);

// A copy of the open book's source file path, or "열린 책이 없습니다.".
Result<std::string> current_book_path(CurrentBook& current);

// `open_epub`: reads the file completely, then the opening step. A failure leaves the open book.
Result<json> open_epub(AppState& state, const std::string& path);
// `annots_load`: the annotation text of the open book, or null when it has none or its sidecar is
// no regular file within the size cap (sidecar_file.hpp).
Result<json> annots_load(AppState& state);
// `annots_save`: stores the text beside the book (temporary file then rename); "[]" deletes.
// A sidecar the load reads as none is left as it is, with an error text.
Result<json> annots_save(AppState& state, const std::string& text);

// True for a path the wipe never removes: empty, the root, the home folder or a folder holding it.
bool is_wipe_protected(const std::filesystem::path& target, const std::optional<std::filesystem::path>& home);
// What `wipe_app_data` removes, in order, as this platform resolves it.
std::vector<std::filesystem::path> wipe_targets(Platform& platform);
// First stops the work that could write into the targets (`stop_work`: the command passes the
// run time's shutdown, so no download, scan or install ends inside the wipe and recreates a
// folder), then removes the targets, starts the thread that asks the application to exit 300 ms
// later, and answers the list of removed paths. The home folder, the root and an empty path are
// never removed, whatever the platform resolves.
json wipe_app_data(Platform& platform, const std::function<bool()>& stop_work = {});

}  // namespace app_lib
