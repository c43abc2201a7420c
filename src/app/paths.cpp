/*
 * Resolves the library folder, screens file names and derives sidecar paths, the last two from the
 * text of the name alone, without looking at the disk.
 */
#include "app/paths.hpp"

#include <system_error>

#include <fmt/format.h>

namespace app_lib::interim {

namespace {
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
}  // namespace

Result<std::filesystem::path> books_dir(Platform& platform) {
  auto local = platform.folder(Folder::LocalData);
  if (!local) return fail(fmt::format("앱 데이터 폴더를 못 찾음: {}", "local data folder unavailable"));
  auto dir = *local / "books";
  std::error_code ec;
  // A folder that already exists sets no error, so repeated calls succeed.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

bool is_plain_name(std::string_view name) {
  if (!ends_with(name, ".epub")) return false;
  if (ends_with(name, ".meta.json") || ends_with(name, ".cover") || ends_with(name, ".annots.json")) return false;
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return name != "." && name != "..";
}

SidecarPaths sidecar_paths(const std::filesystem::path& book) {
  const std::string base = book.string();
  // Suffixes follow the whole name: a.epub gives a.epub.meta.json.
  return {base + ".meta.json", base + ".cover", base + ".annots.json"};
}

}  // namespace app_lib::interim
