#include "app/library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include "app/book_commands.hpp"
#include "app/cover_image.hpp"
#include "app/durable_file.hpp"
#include "app/scheme.hpp"
#include "app/sidecar_file.hpp"
#include "pubcore/formats.hpp"
#include "pubcore/json_read.hpp"
#include "pubcore/text.hpp"

namespace app_lib {

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// The file's own length and modification time, without following a symbolic link.
struct FileFacts {
  bool regular = false;
  std::uint64_t size = 0;
  timespec mtime{};
};
std::optional<FileFacts> lstat_facts(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileFacts{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size), st.st_mtim};
}

bool is_regular_file_itself(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_regular_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Replaces the file with the bytes (temporary name, sync, rename); the error text on failure.
std::optional<std::string> write_file(const fs::path& path, const void* data, std::size_t size) {
  auto written = write_file_durably(path, std::string_view(static_cast<const char*>(data), size));
  if (!written) return written.error();
  return std::nullopt;
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

std::optional<std::string> string_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Every trailing ".epub" removed.
std::string strip_epub(std::string name) {
  while (ends_with(name, ".epub")) name.resize(name.size() - 5);
  return name;
}

// What identifies one version of a book file for the record of a failed opening.
json failure_stamp(const FileFacts& facts) {
  const std::uint64_t ns = facts.mtime.tv_sec < 0 ? 0
                                                  : static_cast<std::uint64_t>(facts.mtime.tv_sec) * 1'000'000'000ULL +
                                                        static_cast<std::uint64_t>(facts.mtime.tv_nsec);
  return json{{"mtimeNs", ns}, {"size", facts.size}};
}

void record_failure(const fs::path& book, const FileFacts& facts, std::string_view text) {
  json record = failure_stamp(facts);
  record["error"] = text;
  const fs::path path = sidecar_paths(book).unreadable;
  if (!may_replace_sidecar(path, kMetaSidecarCap)) {
    spdlog::warn("서재: {} 기록하지 않음: 사이드카가 보통 파일이 아님", path.string());
    return;
  }
  const std::string dumped = record.dump(-1, ' ', false, json::error_handler_t::replace);
  if (auto err = write_file(path, dumped.data(), dumped.size()))
    spdlog::warn("서재: {} 기록 실패: {}", path.string(), *err);
}

// Reads the book, first recording it as unreadable: a reading that brings the program down leaves
// the record behind, and the book is not read again at the next start. A success removes the
// record; a failure keeps it with its text and removes metadata of an earlier version of the file.
Result<pubcore::epub::Book> read_recording_failure(const fs::path& path) {
  auto facts = lstat_facts(path);
  if (facts) record_failure(path, *facts, kReadingInterrupted);
  auto book = pubcore::formats::open_any(path.native());
  const SidecarPaths sidecars = sidecar_paths(path);
  // Only sidecars the program could have written go; anything else at their names stays.
  auto remove_own = [](const fs::path& sidecar, std::uint64_t cap) {
    if (may_replace_sidecar(sidecar, cap)) remove_quietly(sidecar);
  };
  if (book) {
    remove_own(sidecars.unreadable, kMetaSidecarCap);
    return book;
  }
  if (facts) record_failure(path, *facts, book.error());
  remove_own(sidecars.meta, kMetaSidecarCap);
  remove_own(sidecars.cover, kCoverSidecarCap);
  return fail(book.error());
}

}  // namespace

Result<fs::path> books_dir(Platform& platform) {
  auto base = platform.folder(Folder::LocalData);
  if (!base) return fail(fmt::format("앱 데이터 폴더를 못 찾음: {}", "unknown path"));
  fs::path dir = *base / "books";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

bool is_sidecar_name(std::string_view name) {
  return ends_with(name, kMetaSuffix) || ends_with(name, kCoverSuffix) || ends_with(name, kAnnotsSuffix) ||
         ends_with(name, kUnreadableSuffix);
}

bool is_plain_name(std::string_view name) {
  if (!ends_with(name, ".epub")) return false;
  if (is_sidecar_name(name)) return false;
  // NUL is refused too: the name would be cut short at the first system call.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return fs::path(name).filename().native() == name;
}

SidecarPaths sidecar_paths(const fs::path& book) {
  std::string text = pubcore::text::utf8_lossy(book.native());
  return SidecarPaths{fs::path(text + std::string(kMetaSuffix)), fs::path(text + std::string(kCoverSuffix)),
                      fs::path(text + std::string(kAnnotsSuffix)), fs::path(text + std::string(kUnreadableSuffix))};
}

std::optional<std::string> remove_book_files(const fs::path& book) {
  const SidecarPaths sidecars = sidecar_paths(book);
  for (const fs::path* p : {&book, &sidecars.meta, &sidecars.cover, &sidecars.annots, &sidecars.unreadable}) {
    if (::unlink(p->c_str()) != 0 && errno != ENOENT)
      return fmt::format("{} 삭제 실패: {}", p->string(), errno_text(errno));
  }
  return std::nullopt;
}

BookMeta book_meta(const json& manifest, bool cover) {
  BookMeta meta;
  json metadata = manifest.is_object() && manifest.contains("metadata") ? manifest["metadata"] : json();
  meta.author = string_member(metadata, "author");
  meta.cover = cover;
  meta.identifier = string_member(metadata, "identifier").value_or("");
  meta.title = string_member(metadata, "title").value_or("");
  return meta;
}

std::string meta_text(const BookMeta& meta) {
  json j = json::object();
  j["author"] = meta.author ? json(*meta.author) : json(nullptr);
  j["cover"] = meta.cover;
  j["identifier"] = meta.identifier;
  j["title"] = meta.title;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> read_meta(const fs::path& meta_path) {
  SidecarRead sidecar = read_sidecar(meta_path, kMetaSidecarCap);
  if (sidecar.status != SidecarRead::Status::Read) return std::nullopt;
  auto value = pubcore::json_read::parse(sidecar.text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

void write_meta(const pubcore::epub::Book& book, const fs::path& path) {
  SidecarPaths sidecars = sidecar_paths(path);
  // A sidecar the scan reads as none (a link, a FIFO, a huge file) stays as it is.
  if (!may_replace_sidecar(sidecars.meta, kMetaSidecarCap) || !may_replace_sidecar(sidecars.cover, kCoverSidecarCap)) {
    spdlog::warn("서재 메타를 쓰지 않음 {}: 사이드카가 보통 파일이 아님", sidecars.meta.string());
    return;
  }
  bool cover = false;
  if (auto link = pubcore::epub::cover_link(book.manifest)) {
    const std::string& href = link->first;
    auto bytes = pubcore::epub::read_resource(book, href);
    if (!bytes) {
      spdlog::warn("표지 읽기 실패({}): {}", href, bytes.error());
      remove_quietly(sidecars.cover);
    } else if (bytes->empty()) {
      remove_quietly(sidecars.cover);
    } else if (auto small = small_cover(*bytes); !small) {
      // The library screen would decode the book's picture at full size: it shows none instead.
      spdlog::warn("표지 줄이기 실패({}): {}", href, small.error());
      remove_quietly(sidecars.cover);
    } else {
      if (auto err = write_file(sidecars.cover, small->data(), small->size()))
        spdlog::warn("표지 저장 실패 {}: {}", sidecars.cover.string(), *err);
      cover = true;
    }
  } else {
    remove_quietly(sidecars.cover);
  }
  std::string text = meta_text(book_meta(book.manifest, cover));
  if (auto err = write_file(sidecars.meta, text.data(), text.size()))
    spdlog::warn("서재 메타 저장 실패 {}: {}", sidecars.meta.string(), *err);
}

Result<pubcore::epub::Book> open_cached(const fs::path& path) {
  if (auto failure = recorded_failure(path)) return fail(std::move(*failure));
  // The modification time is the book's time of last opening; a failure here only costs order.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
    ::close(fd);
  }
  if (!pubcore::text::is_valid_utf8(path.native())) return fail("bad cache path");
  auto book = read_recording_failure(path);
  if (!book) return fail(book.error());
  write_meta(*book, path);
  return book;
}

std::optional<std::string> recorded_failure(const fs::path& book) {
  auto facts = lstat_facts(book);
  if (!facts) return std::nullopt;
  std::optional<json> record = read_meta(sidecar_paths(book).unreadable);
  if (!record || !record->is_object()) return std::nullopt;
  const json stamp = failure_stamp(*facts);
  if (record->value("size", json()) != stamp["size"] || record->value("mtimeNs", json()) != stamp["mtimeNs"])
    return std::nullopt;
  return string_member(*record, "error").value_or(std::string(kReadingInterrupted));
}

namespace {
struct Claims {
  std::mutex mutex;
  std::condition_variable released;
  std::set<fs::path> held;
};
Claims& claims() {
  static Claims* instance = new Claims();  // never destroyed: pool threads may outlive exit
  return *instance;
}
}  // namespace

BookClaim BookClaim::wait(const fs::path& book) {
  Claims& c = claims();
  std::unique_lock lock(c.mutex);
  c.released.wait(lock, [&] { return !c.held.contains(book); });
  c.held.insert(book);
  return BookClaim(book);
}

std::optional<BookClaim> BookClaim::try_take(const fs::path& book) {
  Claims& c = claims();
  std::lock_guard lock(c.mutex);
  if (!c.held.insert(book).second) return std::nullopt;
  return BookClaim(book);
}

BookClaim::BookClaim(BookClaim&& other) noexcept : book_(std::exchange(other.book_, fs::path())) {}

BookClaim::~BookClaim() {
  if (book_.empty()) return;
  Claims& c = claims();
  {
    std::lock_guard lock(c.mutex);
    c.held.erase(book_);
  }
  c.released.notify_all();
}

std::string cover_url(std::string_view file_name) {
  std::string out(kBookBaseUrl);
  out += "~cover/";
  for (unsigned char c : file_name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out += pubcore::text::hex_digits({&c, 1}, pubcore::text::HexLetters::Upper);
    }
  }
  return out;
}

std::vector<LibraryEntry> list_entries(const fs::path& folder, const std::optional<fs::path>& current) {
  std::vector<LibraryEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return entries;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string name = path.filename().native();
    if (!pubcore::text::is_valid_utf8(name)) continue;
    auto facts = lstat_facts(path);
    if (!facts || !facts->regular) continue;
    if (!is_plain_name(name)) continue;

    SidecarPaths sidecars = sidecar_paths(path);
    std::optional<json> meta = read_meta(sidecars.meta);
    bool readable = true;
    if (!meta && recorded_failure(path)) {
      readable = false;
    } else if (!meta && !may_replace_sidecar(sidecars.meta, kMetaSidecarCap)) {
      // A metadata sidecar that is no regular file is read as none and never replaced: the book
      // is listed by its file name.
    } else if (!meta) {
      // An opening or a removal of the same book may be under way: the book is read once, by one.
      BookClaim claim = BookClaim::wait(path);
      facts = lstat_facts(path);
      if (!facts || !facts->regular) continue;  // removed meanwhile
      meta = read_meta(sidecars.meta);
      if (!meta && recorded_failure(path)) readable = false;
      if (!meta && readable) {
        Result<pubcore::epub::Book> book =
            pubcore::text::is_valid_utf8(path.native()) ? read_recording_failure(path) : fail("bad path");
        if (book) {
          write_meta(*book, path);
          meta = read_meta(sidecars.meta);
        } else {
          spdlog::warn("서재: {} 파싱 실패: {}", name, book.error());
          readable = false;
        }
      }
    }

    LibraryEntry entry;
    entry.file = name;
    json m = meta.value_or(json());
    auto title = string_member(m, "title");
    entry.title = title && !title->empty() && *title != "Untitled" ? *title : strip_epub(name);
    entry.author = string_member(m, "author");
    entry.identifier = string_member(m, "identifier").value_or("");
    entry.fingerprint = book_fingerprint(path.native());
    if (is_regular_file_itself(sidecars.cover)) entry.cover = cover_url(name);
    entry.size = facts->size;
    entry.opened_at = facts->mtime.tv_sec > 0 ? static_cast<std::uint64_t>(facts->mtime.tv_sec) : 0;
    entry.readable = readable;
    entry.current = current.has_value() && path == *current;
    entries.push_back(std::move(entry));
  }
  return entries;
}

ordered_json to_json(const LibraryEntry& e) {
  ordered_json j = ordered_json::object();
  j["file"] = e.file;
  j["kind"] = "plain";
  j["title"] = e.title;
  j["author"] = e.author ? ordered_json(*e.author) : ordered_json(nullptr);
  j["identifier"] = e.identifier;
  j["fingerprint"] = e.fingerprint;
  j["cover"] = e.cover ? ordered_json(*e.cover) : ordered_json(nullptr);
  j["size"] = e.size;
  j["openedAt"] = e.opened_at;
  j["readable"] = e.readable;
  j["current"] = e.current;
  return j;
}

ordered_json entries_json(const std::vector<LibraryEntry>& entries) {
  ordered_json list = ordered_json::array();
  for (const auto& e : entries) list.push_back(to_json(e));
  return list;
}

std::optional<fs::path> open_book_path(AppState& state) {
  std::lock_guard lock(state.current_book.mutex);
  if (!state.current_book.book) return std::nullopt;
  return fs::path(state.current_book.book->source.path());
}

void forget_shown_book(AppState& state, Platform& platform, std::string_view text) {
  std::optional<fs::path> shown;
  {
    std::lock_guard lock(state.current_book.mutex);
    if (state.current_book.book) shown = fs::path(state.current_book.book->source.path());
    state.current_book.book.reset();
  }
  if (!shown) return;
  // Only the library's own books carry sidecars; a file opened from elsewhere is left as it is.
  auto dir = books_dir(platform);
  if (!dir || shown->parent_path() != *dir) return;
  // An opening of the same book that is under way writes its own record; the window never waits.
  auto claim = BookClaim::try_take(*shown);
  if (!claim) return;
  auto facts = lstat_facts(*shown);
  if (!facts || !facts->regular) return;
  // As after a failed opening: the record, and no metadata that would list the book as readable.
  record_failure(*shown, *facts, text);
  const SidecarPaths sidecars = sidecar_paths(*shown);
  remove_quietly(sidecars.meta);
  remove_quietly(sidecars.cover);
}

Result<json> library_open(AppState& state, Platform& platform, const std::string& file) {
  if (!is_plain_name(file)) return fail("잘못된 책 이름입니다.");
  auto dir = books_dir(platform);
  if (!dir) return fail(dir.error());
  fs::path path = *dir / file;
  BookClaim claim = BookClaim::wait(path);
  if (!is_regular_following_links(path)) return fail("이미 지워진 책입니다. 서재를 다시 열어 주세요.");
  auto book = open_cached(path);
  if (!book) return fail(book.error());
  return json(open_step(state.current_book, std::move(*book)));
}

Result<json> library_remove(AppState& state, Platform& platform, const std::string& file) {
  if (!is_plain_name(file)) return fail("잘못된 책 이름입니다.");
  auto dir = books_dir(platform);
  if (!dir) return fail(dir.error());
  fs::path path = *dir / file;
  // An opening of this book holds it until the book is in place: removing it now would leave the
  // opening on a deleted file and its sidecars behind.
  std::optional<BookClaim> claim = BookClaim::try_take(path);
  if (!claim) return fail(std::string(kRemoveWhileOpening));
  {
    std::lock_guard lock(state.current_book.mutex);
    if (state.current_book.book && fs::path(state.current_book.book->source.path()) == path)
      return fail("지금 읽는 책은 지울 수 없습니다.");
  }
  if (auto err = remove_book_files(path)) return fail(std::move(*err));
  return json(nullptr);
}

}  // namespace app_lib
