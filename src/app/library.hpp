// The library folder: downloaded books lie directly in "books" under the local data folder, each
// with its sidecars (metadata record, cover copy, annotations). This module names the files,
// writes the sidecars when a book is opened, scans the folder for the library screen and carries
// out the library commands that open or remove a book.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/state.hpp"
#include "pubcore/epub.hpp"

namespace app_lib {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

inline constexpr std::string_view kMetaSuffix = ".meta.json";
inline constexpr std::string_view kCoverSuffix = ".cover";
inline constexpr std::string_view kAnnotsSuffix = ".annots.json";
// Records that the book at its stamp (size and modification time) could not be opened, so the
// scan lists it as unreadable without reading it again. Written before a book is first read,
// so that a reading that brings the program down leaves it behind too.
inline constexpr std::string_view kUnreadableSuffix = ".unreadable.json";

// The sidecars of a book file, in this order.
struct SidecarPaths {
  fs::path meta;
  fs::path cover;
  fs::path annots;
  fs::path unreadable;
};

// The metadata sidecar's record.
struct BookMeta {
  std::optional<std::string> author;
  bool cover = false;
  std::string identifier;
  std::string title;
};

// One library book as the page sees it.
struct LibraryEntry {
  std::string file;
  std::string title;
  std::optional<std::string> author;
  std::string identifier;
  // The content fingerprint the page keys the book's stored data with (see book_fingerprint).
  std::string fingerprint;
  std::optional<std::string> cover;
  std::uint64_t size = 0;
  std::uint64_t opened_at = 0;
  bool readable = false;
  bool current = false;
};

// The library folder, created when missing.
Result<fs::path> books_dir(Platform& platform);

// True for a library file name: ends with ".epub", is not a sidecar name, holds no separator
// (nor NUL) and is its own last path component.
bool is_plain_name(std::string_view name);
// True when the name ends with one of the sidecar suffixes.
bool is_sidecar_name(std::string_view name);

SidecarPaths sidecar_paths(const fs::path& book);
// Removes a book file and its sidecars, in this order, up to the first failure; its text (a file
// already gone is no failure).
std::optional<std::string> remove_book_files(const fs::path& book);

// The metadata record built from a publication manifest.
BookMeta book_meta(const json& manifest, bool cover);
// Compact, keys sorted.
std::string meta_text(const BookMeta& meta);
std::optional<json> read_meta(const fs::path& meta_path);
// Writes the ".cover" and ".meta.json" sidecars of the book at `path`; failures are logged.
void write_meta(const pubcore::epub::Book& book, const fs::path& path);

// Marks the file as opened now, reads it and refreshes its sidecars. A book recorded as
// unreadable at its current stamp answers the recorded text without being read again; a book
// that fails is recorded so.
Result<pubcore::epub::Book> open_cached(const fs::path& path);

// The text recorded for a book that could not be opened, when the record matches the file as
// it is now (a replaced file is tried again).
std::optional<std::string> recorded_failure(const fs::path& book);

// Keeps a book's file and sidecars to one user at a time: an opening, the scan's first reading of
// a book, a removal and the size cap never overlap on the same book.
class BookClaim {
 public:
  // Waits until no one else holds the book.
  static BookClaim wait(const fs::path& book);
  // Nothing when someone else holds it.
  static std::optional<BookClaim> try_take(const fs::path& book);
  BookClaim(BookClaim&& other) noexcept;
  BookClaim& operator=(BookClaim&&) = delete;
  ~BookClaim();

 private:
  explicit BookClaim(fs::path book) : book_(std::move(book)) {}
  fs::path book_;
};

// "epub://localhost/~cover/" and the percent-encoded file name.
std::string cover_url(std::string_view file_name);

// Scans the folder (never fails: an unreadable folder is an empty library).
std::vector<LibraryEntry> list_entries(const fs::path& folder, const std::optional<fs::path>& current);
ordered_json to_json(const LibraryEntry& entry);
ordered_json entries_json(const std::vector<LibraryEntry>& entries);

// The open book's source path, copied under the lock; nothing when no book is open.
std::optional<fs::path> open_book_path(AppState& state);

// Answered by `library_remove` while the same book is being opened.
inline constexpr std::string_view kRemoveWhileOpening =
    "이 책을 여는 중이라 지금은 지울 수 없습니다. 잠시 후 다시 지워 주세요.";
// The record of a book whose reading never ended (the program stopped while reading it).
inline constexpr std::string_view kReadingInterrupted = "이 책을 읽다가 프로그램이 멈췄습니다.";

// The page that showed the open book ended: a library book is recorded as unreadable with
// `text` and loses its metadata, as after a failed opening (so that the library lists it as
// unreadable and nothing opens it again by itself), and no book is open any more.
void forget_shown_book(AppState& state, Platform& platform, std::string_view text);

// Commands. `library_open` answers the base URL, `library_remove` null.
Result<json> library_open(AppState& state, Platform& platform, const std::string& file);
Result<json> library_remove(AppState& state, Platform& platform, const std::string& file);

}  // namespace app_lib
