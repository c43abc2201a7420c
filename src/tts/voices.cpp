#include "tts/voices.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/durable_file.hpp"
#include "supertonic/engine.hpp"
#include "tts/download.hpp"

namespace app_lib::tts {

namespace {

const std::string kHub = "https://huggingface.co";
const std::string kOnnx = "/Supertone/supertonic-3/resolve/main/onnx/";
const std::string kStyles = "/Supertone/supertonic-3/resolve/main/voice_styles/";

const std::vector<CatalogEntry> kCatalogue = {
    CatalogEntry{
        "supertonic3",
        "Supertonic 3 (F1)",
        {"ko-KR", "en-US"},
        "supertonic-3",
        "F1.json",
        {
            {"duration_predictor.onnx", kHub + kOnnx + "duration_predictor.onnx",
             "c3eb91414d5ff8a7a239b7fe9e34e7e2bf8a8140d8375ffb14718b1c639325db", 3'700'147},
            {"text_encoder.onnx", kHub + kOnnx + "text_encoder.onnx",
             "c7befd5ea8c3119769e8a6c1486c4edc6a3bc8365c67621c881bbb774b9902ff", 36'416'150},
            {"vector_estimator.onnx", kHub + kOnnx + "vector_estimator.onnx",
             "883ac868ea0275ef0e991524dc64f16b3c0376efd7c320af6b53f5b780d7c61c", 256'534'781},
            {"vocoder.onnx", kHub + kOnnx + "vocoder.onnx",
             "085de76dd8e8d5836d6ca66826601f615939218f90e519f70ee8a36ed2a4c4ba", 101'424'195},
            {"tts.json", kHub + kOnnx + "tts.json", "42078d3aef1cd43ab43021f3c54f47d2d75ceb4e75f627f118890128b06a0d09",
             8'253},
            {"unicode_indexer.json", kHub + kOnnx + "unicode_indexer.json",
             "9bf7346e43883a81f8645c81224f786d43c5b57f3641f6e7671a7d6c493cb24f", 277'676},
            {"F1.json", kHub + kStyles + "F1.json", "bbdec6ee00231c2c742ad05483df5334cab3b52fda3ba38e6a07059c4563dbc2",
             292'046},
        },
        "OpenRAIL-M",
    },
};

std::uint64_t total_size(const CatalogEntry& entry) {
  std::uint64_t total = 0;
  for (const auto& f : entry.files) total += f.size;
  return total;
}

std::string fs_error(const fs::path& path, const std::error_code& ec) {
  return fmt::format("{}: {}", path.string(), ec.message());
}

// Drops the cached engine when it belongs to this voice folder.
void drop_engine(AppState& state, const std::string& folder) {
  std::shared_ptr<supertonic::Engine> dropped;
  {
    std::lock_guard lock(state.tts_cache.mutex);
    if (state.tts_cache.engine && state.tts_cache.voice == folder) {
      dropped = std::move(state.tts_cache.engine);
      state.tts_cache.engine.reset();
      state.tts_cache.voice.clear();
    }
  }
  // The sessions are released here, outside the lock.
}

// Registers `folder` as busy for the life of the guard; fails when it already is.
class BusyFolder {
 public:
  static Result<std::unique_ptr<BusyFolder>> take(AppState& state, const std::string& folder) {
    std::lock_guard lock(state.install_locks.mutex);
    if (!state.install_locks.installing.insert(folder).second) return pubcore::fail(kInstallRunning);
    return std::unique_ptr<BusyFolder>(new BusyFolder(state, folder));
  }
  ~BusyFolder() {
    std::lock_guard lock(state_.install_locks.mutex);
    state_.install_locks.installing.erase(folder_);
  }

 private:
  BusyFolder(AppState& state, std::string folder) : state_(state), folder_(std::move(folder)) {}
  AppState& state_;
  std::string folder_;
};

bool is_real_dir(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // a link is removed itself, never followed
}

bool exists_itself(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Every file of the entry in the folder, each a regular file of its catalogue size.
bool voice_complete(const CatalogEntry& entry, const fs::path& folder) {
  if (!voice_installed(entry, folder)) return false;
  for (const auto& f : entry.files) {
    struct stat st{};
    if (::lstat((folder / f.name).c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != f.size) return false;
  }
  return true;
}

// An install puts its verified download in place with two renames: the old voice folder aside to
// ".dl-", then ".tmp-" to the voice folder. A crash between them leaves no voice folder; the
// download is then the complete new voice (it is verified before the first rename), or else the
// folder set aside is the complete old one. Called with the voice's install not running.
void finish_interrupted_swap(const CatalogEntry& entry, const fs::path& voices) {
  const fs::path target = voices / entry.folder;
  const fs::path aside = voices / (".dl-" + entry.folder);
  if (exists_itself(target) || !is_real_dir(aside)) return;
  for (const fs::path& candidate : {voices / (".tmp-" + entry.folder), aside}) {
    if (is_real_dir(candidate) && voice_complete(entry, candidate)) {
      (void)rename_durably(candidate, target);
      return;
    }
  }
}

}  // namespace

std::span<const CatalogEntry> catalogue() { return kCatalogue; }

Result<const CatalogEntry*> find_voice(std::span<const CatalogEntry> catalogue, std::string_view id) {
  for (const auto& entry : catalogue)
    if (entry.id == id) return &entry;
  return pubcore::fail(fmt::format("unknown voice id: {}", id));
}

Reporter::Reporter(EventSink sink, std::string id, std::string phase, std::uint64_t total)
    : sink_(std::move(sink)), id_(std::move(id)), phase_(std::move(phase)), total_(total) {}

void Reporter::tick(std::uint64_t received) {
  if (!(received >= last_ + kProgressStep || received == total_)) return;
  last_ = received;
  if (!sink_) return;
  try {
    sink_(kProgressEvent, nlohmann::json{{"id", id_}, {"phase", phase_}, {"received", received}, {"total", total_}});
  } catch (...) {
    // A page that cannot be told does not stop the install.
  }
}

nlohmann::ordered_json voice_info(const CatalogEntry& entry, bool installed, std::uint64_t disk_bytes) {
  nlohmann::ordered_json info;
  info["id"] = entry.id;
  info["name"] = entry.name;
  info["langs"] = entry.langs;
  info["sizeBytes"] = total_size(entry);
  info["license"] = entry.license;
  info["installed"] = installed;
  info["diskBytes"] = disk_bytes;
  return info;
}

std::uint64_t dir_size(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

bool voice_installed(const CatalogEntry& entry, const fs::path& voice_folder) {
  if (!is_real_dir(voice_folder)) return false;
  for (const auto& f : entry.files) {
    std::error_code ec;
    if (fs::symlink_status(voice_folder / f.name, ec).type() != fs::file_type::regular) return false;
  }
  return true;
}

Result<nlohmann::ordered_json> tts_list_voices(AppState& state, std::span<const CatalogEntry> catalogue,
                                               const Result<fs::path>& voices_dir) {
  if (!voices_dir) return pubcore::fail(voices_dir.error());
  const fs::path& voices = *voices_dir;
  {
    std::lock_guard lock(state.install_locks.mutex);
    for (const auto& entry : catalogue)
      if (!state.install_locks.installing.contains(entry.folder)) finish_interrupted_swap(entry, voices);
    std::error_code ec;
    fs::directory_iterator it(voices, ec);
    if (!ec) {
      std::vector<fs::path> leftovers;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        std::string rest;
        if (name.starts_with(".tmp-")) rest = name.substr(5);
        else if (name.starts_with(".dl-")) rest = name.substr(4);
        else continue;
        if (state.install_locks.installing.contains(rest)) continue;
        leftovers.push_back(it->path());
      }
      for (const auto& path : leftovers) remove_tree(path);
    }
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : catalogue) {
    const fs::path folder = voices / entry.folder;
    const bool installed = voice_installed(entry, folder);
    list.push_back(voice_info(entry, installed, installed ? dir_size(folder) : 0));
  }
  return list;
}

Result<void> install_blocking(AppState& state, std::span<const CatalogEntry> catalogue,
                              const Result<fs::path>& voices_dir, const EventSink& emit, std::string_view id) {
  auto found = find_voice(catalogue, id);
  if (!found) return pubcore::fail(found.error());
  const CatalogEntry& entry = **found;
  auto busy = BusyFolder::take(state, entry.folder);
  if (!busy) return pubcore::fail(busy.error());

  drop_engine(state, entry.folder);
  if (!voices_dir) return pubcore::fail(voices_dir.error());
  const fs::path& voices = *voices_dir;
  std::error_code ec;
  fs::create_directories(voices, ec);
  if (ec) return pubcore::fail(fs_error(voices, ec));

  finish_interrupted_swap(entry, voices);
  const fs::path download = voices / (".tmp-" + entry.folder);
  remove_tree(download);
  if (!fs::create_directory(download, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return pubcore::fail(fs_error(download, ec));
  }

  auto result = [&]() -> Result<void> {
    Reporter reporter(emit, entry.id, "download", total_size(entry));
    std::uint64_t received = 0;
    const std::uint64_t total = total_size(entry);
    for (const auto& file : entry.files) {
      auto got = download_file(file, download / file.name, [&](std::size_t piece) {
        received += piece;
        reporter.tick(std::min(received, total));
      });
      if (!got) return got;
    }
    reporter.tick(total);
    // Every file (synced as it was closed) and the folder's entries are on disk before the swap.
    if (auto synced = sync_path(download); !synced) return pubcore::fail(download.string() + ": " + synced.error());

    // The old installation stays in place until the new one is complete, and comes back if the
    // new one cannot be moved in. Each rename is synced, so a power cut leaves one of the states
    // that `finish_interrupted_swap` settles.
    const fs::path target = voices / entry.folder;
    const fs::path aside = voices / (".dl-" + entry.folder);
    const bool had_old = exists_itself(target);
    if (had_old) {
      remove_tree(aside);
      if (auto moved = rename_durably(target, aside); !moved)
        return pubcore::fail(target.string() + ": " + moved.error());
    }
    if (auto moved = rename_durably(download, target); !moved) {
      if (had_old) (void)rename_durably(aside, target);
      return pubcore::fail(download.string() + ": " + moved.error());
    }
    if (had_old) remove_tree(aside);
    // A synthesis that loaded the old files while the download ran must not keep them.
    drop_engine(state, entry.folder);
    return {};
  }();

  remove_tree(download);
  if (!result) return result;
  if (emit) {
    try {
      emit(kProgressEvent, nlohmann::json{{"id", entry.id}, {"phase", "done"}, {"received", 0}, {"total", 0}});
    } catch (...) {}
  }
  return {};
}

Result<void> remove_voice(AppState& state, std::span<const CatalogEntry> catalogue, const Result<fs::path>& voices_dir,
                          std::string_view id) {
  auto found = find_voice(catalogue, id);
  if (!found) return pubcore::fail(found.error());
  const CatalogEntry& entry = **found;
  // Held like an install, so that a removal and an install of one voice never overlap.
  auto busy = BusyFolder::take(state, entry.folder);
  if (!busy) return pubcore::fail(busy.error());
  drop_engine(state, entry.folder);
  if (!voices_dir) return pubcore::fail(voices_dir.error());
  const fs::path folder = *voices_dir / entry.folder;
  std::error_code ec;
  const auto type = fs::symlink_status(folder, ec).type();
  if (type == fs::file_type::directory) {
    fs::remove_all(folder, ec);
    if (ec) return pubcore::fail(fs_error(folder, ec));
  } else if (type == fs::file_type::symlink) {
    fs::remove(folder, ec);
    if (ec) return pubcore::fail(fs_error(folder, ec));
  }
  return {};
}

}  // namespace app_lib::tts
