// Where the program looks for a sound output, over scratch folders standing in for the session's
// runtime folder and /dev.
#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/temp_dir.hpp"
#include "tts/sound_output.hpp"

using app_lib::tts::has_sound_output;
using app_lib::tts::SoundPlaces;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p).put('\n');
}

}  // namespace

TEST(SoundOutput, FoundThroughAServerOrAPlaybackDeviceOnly) {
  struct Case {
    const char* name;
    const char* server;
    const char* file;  // made under the scratch folder; "run/" is the runtime folder, "dev/" is /dev
    bool expected;
  };
  const Case cases[] = {
      {"nothing at all", "", nullptr, false},
      {"a PulseAudio server named in the environment", "unix:/elsewhere", nullptr, true},
      {"a PulseAudio socket", "", "run/pulse/native", true},
      {"a PipeWire socket", "", "run/pipewire-0", true},
      {"an ALSA playback device", "", "dev/snd/pcmC0D0p", true},
      {"an ALSA capture device only", "", "dev/snd/pcmC0D0c", false},
      {"ALSA's control device only", "", "dev/snd/controlC0", false},
      {"an OSS device", "", "dev/dsp", true},
      {"a stray file in the runtime folder", "", "run/bus", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.file) touch(dir.path() / c.file);
    SoundPlaces places{c.server, dir.path() / "run", dir.path() / "dev"};
    EXPECT_EQ(has_sound_output(places), c.expected) << c.name;
  }
  TempDir dir;
  EXPECT_FALSE(has_sound_output(SoundPlaces{"", "", dir.path() / "missing"})) << "no runtime folder, no /dev";
}
