/*
 * Judges from two environment variables and the names of device files whether sound can be played,
 * without opening a device or contacting a server.
 */
#include "tts/sound_output.hpp"

#include <cstdlib>
#include <system_error>

namespace app_lib::tts {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// ALSA names playback devices pcmC<card>D<device>p.
bool has_alsa_playback(const fs::path& snd) {
  std::error_code ec;
  // A missing or unreadable folder sets ec, which ends the loop and gives false.
  for (fs::directory_iterator it(snd, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "pcmC0D0p" matches; the capture device "pcmC0D0c" does not.
    if (name.rfind("pcmC", 0) == 0 && !name.empty() && name.back() == 'p') return true;
  }
  return false;
}

}  // namespace

SoundPlaces sound_places_of_process() {
  SoundPlaces p;
  if (const char* v = std::getenv("PULSE_SERVER")) p.pulse_server = v;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR")) p.runtime_dir = v;
  return p;
}

bool has_sound_output(const SoundPlaces& places) {
  if (!places.pulse_server.empty()) return true;
  // With an empty runtime_dir the joined paths would be relative to the working directory.
  if (!places.runtime_dir.empty() &&
      (present(places.runtime_dir / "pulse" / "native") || present(places.runtime_dir / "pipewire-0")))
    return true;
  return has_alsa_playback(places.devices / "snd") || present(places.devices / "dsp");
}

}  // namespace app_lib::tts
