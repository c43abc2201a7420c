#include "app/book_commands.hpp"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/durable_file.hpp"
#include "app/library.hpp"
#include "app/sidecar_file.hpp"
#include "pubcore/formats.hpp"
#include "pubcore/text.hpp"

namespace app_lib {

namespace fs = std::filesystem;

namespace {

std::filesystem::path annots_path(const std::string& book_path) { return sidecar_paths(book_path).annots; }

// What the load reads as no sidecar is never replaced nor removed by a save either.
constexpr std::string_view kNotReplaced = "주석 파일이 보통 파일이 아니거나 너무 커서 그대로 둡니다";

}  // namespace

std::string open_step(CurrentBook& current, pubcore::epub::Book book) {
  for (const auto& line : book.dropped) spdlog::warn("{}: {}", book.source.path(), line);
  std::optional<pubcore::epub::Book> previous;
  {
    std::lock_guard lock(current.mutex);
    previous = std::exchange(current.book, std::move(book));
  }
  return std::string(kBookBaseUrl);
}

Result<std::string> current_book_path(CurrentBook& current) {
  std::lock_guard lock(current.mutex);
  if (!current.book) return fail("열린 책이 없습니다.");
  return current.book->source.path();
}

Result<json> open_epub(AppState& state, const std::string& path) {
  // A library book opened by its path is kept from a removal until it is in place, as in the library.
  BookClaim claim = BookClaim::wait(path);
  auto book = pubcore::formats::open_any(path);
  if (!book) return fail(std::move(book.error()));
  return json(open_step(state.current_book, std::move(*book)));
}

Result<json> annots_load(AppState& state) {
  auto book_path = current_book_path(state.current_book);
  if (!book_path) return fail(std::move(book_path.error()));
  SidecarRead sidecar = read_sidecar(annots_path(*book_path), kAnnotsLimit);
  if (sidecar.status != SidecarRead::Status::Read) return json(nullptr);
  if (!pubcore::text::is_valid_utf8(sidecar.text))
    return fail(fmt::format("주석을 읽지 못했습니다: {}", "stream did not contain valid UTF-8"));
  return json(std::move(sidecar.text));
}

Result<json> annots_save(AppState& state, const std::string& text) {
  auto book_path = current_book_path(state.current_book);
  if (!book_path) return fail(std::move(book_path.error()));
  const fs::path sidecar = annots_path(*book_path);

  const bool removing = pubcore::text::trim_unicode_space(text) == "[]";
  if (!may_replace_sidecar(sidecar, kAnnotsLimit))
    return fail(fmt::format("{}: {}", removing ? "주석 삭제 실패" : "주석 저장 실패", kNotReplaced));
  if (removing) {
    std::error_code ec;
    fs::remove(sidecar, ec);  // a missing file is no error here
    if (ec) return fail(fmt::format("주석 삭제 실패: {}", ec.message()));
    return json(nullptr);
  }
  if (text.size() > kAnnotsLimit)
    return fail(fmt::format("주석 파일이 너무 큽니다({}MB, 상한 {}MB). 이미지를 줄여 주세요.", text.size() / 1048576,
                            kAnnotsLimit / 1048576));

  fs::path part = sidecar;
  part += ".part";
  if (auto written = write_file_durably(sidecar, text, part); !written)
    return fail(fmt::format("주석 저장 실패: {}", written.error()));
  return json(nullptr);
}

// A folder the wipe must never remove: nothing, the root, the home folder or one that holds it.
bool is_wipe_protected(const fs::path& target, const std::optional<fs::path>& home) {
  if (target.empty()) return true;
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(target, ec), ec);
  if (ec) canonical = target.lexically_normal();
  if (canonical.empty() || canonical == canonical.root_path() || canonical.relative_path().empty()) return true;
  if (home && !home->empty()) {
    fs::path h = fs::weakly_canonical(fs::absolute(*home, ec), ec);
    if (ec) h = home->lexically_normal();
    // `target` equals home or lies above it.
    auto rel = h.lexically_relative(canonical);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  return false;
}

std::vector<fs::path> wipe_targets(Platform& platform) {
  std::vector<fs::path> targets;
  for (Folder which : {Folder::LocalData, Folder::Data, Folder::Cache, Folder::Log, Folder::Config})
    if (auto folder = platform.folder(which)) targets.push_back(std::move(*folder));
  // The web view keeps its storage, cookies and cache inside these folders on this platform;
  // the per-user web-view and preference files kept under the home folder elsewhere have no
  // counterpart here.
  return targets;
}

json wipe_app_data(Platform& platform, const std::function<bool()>& stop_work) {
  if (stop_work && !stop_work()) spdlog::warn("wipe_app_data: {}", "작업 하나가 끝나지 않은 채 지웁니다");
  json removed = json::array();
  const auto home = platform.home();
  for (const fs::path& target : wipe_targets(platform)) {
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status)) continue;
    if (is_wipe_protected(target, home)) {
      spdlog::warn("wipe_app_data: {} 삭제 실패: {}", target.string(), "보호된 폴더라 지우지 않습니다");
      continue;
    }
    if (fs::is_directory(status)) fs::remove_all(target, ec);
    else fs::remove(target, ec);
    if (ec) {
      spdlog::warn("wipe_app_data: {} 삭제 실패: {}", target.string(), ec.message());
      continue;
    }
    removed.push_back(target.string());
  }

  try {
    std::thread([&platform] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWipeExitDelayMs));
      platform.request_exit(0);
    }).detach();
  } catch (const std::system_error& e) {
    // Without a thread of its own the exit is asked for at once; the platform delivers it
    // through its main loop, after this answer.
    spdlog::warn("wipe_app_data: 종료 스레드 시작 실패: {}", e.what());
    platform.request_exit(0);
  }
  return removed;
}

}  // namespace app_lib
