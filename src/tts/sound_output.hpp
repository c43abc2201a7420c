// Whether the machine has somewhere to play sound: a sound server the session can reach or a
// playback device. Without one, the web view's own speech synthesiser plays into a stand-in sink
// that has no clock of its own, and a rate other than 1 breaks it: chunks end at once, or its
// streaming thread spins on the clock and every later call into the synthesiser blocks the page.
// The page then asks that synthesiser for its plain rate only.
#pragma once
#include <filesystem>
#include <string>

namespace app_lib::tts {

struct SoundPlaces {
  std::string pulse_server;                // $PULSE_SERVER
  std::filesystem::path runtime_dir;       // $XDG_RUNTIME_DIR (empty when unset)
  std::filesystem::path devices = "/dev";  // where playback devices appear
};

/** The places of this process: its environment and /dev. */
SoundPlaces sound_places_of_process();

/** True when a PulseAudio or PipeWire server, an ALSA playback device or an OSS device is there. */
bool has_sound_output(const SoundPlaces& places);

}  // namespace app_lib::tts
