// Small pieces of the speech commands: the engine's language tag for the page's language text,
// and the WAV file the page plays.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pubcore/result.hpp"

namespace app_lib::tts {

// "ko" for language texts beginning with "ko" (ASCII case ignored), otherwise "en".
std::string lang_tag(std::string_view lang);

// A complete mono 16-bit PCM WAV file of the samples (clamped to -1..1; NaN becomes silence).
pubcore::Bytes wav_bytes(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace app_lib::tts
