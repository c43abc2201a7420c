#include <cmath>

#include "app/async.hpp"
#include "supertonic/engine.hpp"
#include "tts/tts.hpp"
#include "tts/voices.hpp"

namespace app_lib::tts {

namespace {
float clamp_speed(float speed) {
  if (!std::isfinite(speed)) return 1.0f;
  if (speed < 0.5f) return 0.5f;
  if (speed > 2.0f) return 2.0f;
  return speed;
}
}  // namespace

Result<pubcore::Bytes> synthesize(AppState& state, std::span<const CatalogEntry> catalogue,
                                  const Result<fs::path>& voices_dir, std::string_view id, std::string_view text,
                                  float speed, std::string_view lang) {
  auto found = find_voice(catalogue, id);
  if (!found) return pubcore::fail(found.error());
  const CatalogEntry& entry = **found;
  speed = clamp_speed(speed);

  // Held for the whole call: syntheses run one at a time, and install or removal wait for it.
  std::lock_guard lock(state.tts_cache.mutex);
  TtsCache& cache = state.tts_cache;
  if (!cache.engine || cache.voice != entry.folder) {
    cache.engine.reset();
    cache.voice.clear();
    if (!voices_dir) return pubcore::fail(voices_dir.error());
    const fs::path folder = *voices_dir / entry.folder;
    // The listing's own test: a voice the page is not shown as installed is never loaded, and no
    // link leads the engine out of the voices folder.
    if (!voice_installed(entry, folder)) return pubcore::fail("voice not installed: " + entry.id);
    auto engine = supertonic::Engine::load(folder);
    if (!engine) return pubcore::fail(engine.error());
    cache.engine = std::move(*engine);
    cache.voice = entry.folder;
  }
  // A long text stops between chunks once the program is exiting, so the exit waits for one chunk.
  auto samples = cache.engine->synthesize(text, lang_tag(lang), entry.style, speed, [] { return async::stopping(); });
  if (!samples) return pubcore::fail(samples.error());
  return wav_bytes(*samples, cache.engine->sample_rate());
}

}  // namespace app_lib::tts
