// Voices of the built-in speech engine: the compiled-in catalogue, the voices folder, listing,
// install (download with SHA-256 verification and progress events) and removal, and the body of
// the synthesis command. Every function takes the catalogue, the voices folder and the event sink
// as parameters, so tests can use loopback servers and scratch folders; the commands in
// tts/commands.hpp pass the real ones.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "pubcore/result.hpp"

namespace app_lib::tts {

namespace fs = std::filesystem;
using pubcore::Result;

struct CatalogFile {
  std::string name;
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

struct CatalogEntry {
  std::string id;
  std::string name;
  std::vector<std::string> langs;
  std::string folder;  // folder name inside the voices folder
  std::string style;   // style file the engine uses
  std::vector<CatalogFile> files;
  std::string license;
};

inline constexpr char kInstallRunning[] = "이미 설치가 진행 중입니다";
inline constexpr char kProgressEvent[] = "tts-voice-progress";
inline constexpr std::uint64_t kProgressStep = 524'288;
inline constexpr std::size_t kDownloadPiece = 65'536;

// The voices the program can install (one).
std::span<const CatalogEntry> catalogue();
// The entry with this id, or "unknown voice id: {id}".
Result<const CatalogEntry*> find_voice(std::span<const CatalogEntry> catalogue, std::string_view id);

// Sends one event to the page; failures are the sink's business.
using EventSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// Progress of one install: an event per 512 KiB received, and whenever `received` reaches the total.
class Reporter {
 public:
  Reporter(EventSink sink, std::string id, std::string phase, std::uint64_t total);
  void tick(std::uint64_t received);

 private:
  EventSink sink_;
  std::string id_;
  std::string phase_;
  std::uint64_t total_;
  std::uint64_t last_ = 0;
};

// The VoiceInfo record of an entry, keys in the page's order.
nlohmann::ordered_json voice_info(const CatalogEntry& entry, bool installed, std::uint64_t disk_bytes);

// Bytes under a folder, links not followed; 0 when it cannot be listed.
std::uint64_t dir_size(const fs::path& folder);

// Listing: clears leftovers of interrupted installs (except running ones), then one VoiceInfo per
// catalogue entry.
Result<nlohmann::ordered_json> tts_list_voices(AppState& state, std::span<const CatalogEntry> catalogue,
                                               const Result<fs::path>& voices_dir);

// Install: downloads every file into ".tmp-{folder}", verifies it, then puts it in place of the
// previous installation. Emits progress events through `emit`.
Result<void> install_blocking(AppState& state, std::span<const CatalogEntry> catalogue,
                              const Result<fs::path>& voices_dir, const EventSink& emit, std::string_view id);

// Removal of an installed voice (success when it is not installed).
Result<void> remove_voice(AppState& state, std::span<const CatalogEntry> catalogue, const Result<fs::path>& voices_dir,
                          std::string_view id);

// The synthesis command's body: the WAV file of `text` spoken by the voice `id`.
Result<pubcore::Bytes> synthesize(AppState& state, std::span<const CatalogEntry> catalogue,
                                  const Result<fs::path>& voices_dir, std::string_view id, std::string_view text,
                                  float speed, std::string_view lang);

// Whether every file of the entry is a regular file in `voice_folder` (links not followed).
bool voice_installed(const CatalogEntry& entry, const fs::path& voice_folder);

}  // namespace app_lib::tts
