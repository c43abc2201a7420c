// Books by URL: the publication file is downloaded into the library folder under a name made from
// its expected digest (or the URL's), hashed while it streams to a ".part" file, verified and
// moved into place; the library is then trimmed to its size cap and the book opened.
//
// Transfers are bounded: only http and https are spoken (redirects included), a body growing past
// the library cap is cut off, and a transfer that receives less than `kLowSpeedBytes` a second for
// `kStallSeconds` seconds ends with the client's time-out text. There is no limit on the whole
// download, so that a large book on a slow line still arrives.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/digest.hpp"
#include "app/http_client.hpp"
#include "app/state.hpp"

namespace app_lib {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kLibraryCap = 2147483648ULL;  // 2 GiB
inline constexpr long kConnectTimeoutSeconds = 15;
inline constexpr long kStallSeconds = 60;
// A server that trickles a few bytes a second keeps a download alive for ever; a real line, even
// a poor mobile one, carries far more than this.
inline constexpr long kLowSpeedBytes = 1024;
inline constexpr std::size_t kSlugMax = 40;

// Names in the library.
std::string download_key(std::string_view url, const std::optional<std::string>& sha);
std::string download_slug(std::string_view url);
std::string download_file_name(std::string_view url, const std::optional<std::string>& sha);
// The ".part" file beside a target.
fs::path part_path(const fs::path& target);

// The download client: connect time-out 15 s, no overall limit; a transfer that receives less
// than `low_speed_bytes` a second for `stall_seconds` ends with the client's time-out text.
Result<HttpClient> http(long stall_seconds = kStallSeconds, long low_speed_bytes = kLowSpeedBytes);

// Streams the URL's body into `file` (created or truncated), hashing it in the same pass, and
// answers the SHA-256 as 64 lower-case hexadecimal digits once the file is synced to disk. A body
// past `cap` bytes is refused.
// On any failure after the file was created, the file is deleted. Nothing is written for a
// status outside 200 to 299.
Result<std::string> fetch_to_file(HttpClient& client, const std::string& url, const fs::path& file,
                                  std::uint64_t cap = kLibraryCap);

// Downloads (or reuses) the book into the library folder and answers its path; the caller applies
// the cap and opens it.
Result<fs::path> download_into(const fs::path& folder, const std::string& url, const std::optional<std::string>& sha);

// Keeps the folder at or under the cap: walking from the most recently modified file, the one at
// which the running total first exceeds 2 GiB and every older one are deleted with their sidecars.
// `keep` and `open_book` are never deleted.
void prune_cache(const fs::path& folder, const fs::path& keep, const std::optional<fs::path>& open_book = std::nullopt,
                 std::uint64_t cap = kLibraryCap);

// The command: download or reuse, cap, open, answer "epub://localhost/". The download runs where
// the command was called; the opening step waits its turn among the openings, and is left out
// (with an error text, the book kept in the library) when `opening` is not the last opening
// asked (CurrentBook::openings_asked); 0 opens in any case.
Result<json> open_epub_url(AppState& state, Platform& platform, const std::string& url,
                           const std::optional<std::string>& sha, std::uint64_t opening = 0);
// The text of a download whose book was not opened because another was asked for meanwhile.
inline constexpr std::string_view kOpenedMeanwhile =
    "책을 내려받아 서재에 두었습니다. 그사이 다른 책을 열어서 이 책은 열지 않았습니다.";

}  // namespace app_lib
