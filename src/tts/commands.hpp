// The speech commands as the command table calls them, with the compiled-in voice catalogue, the
// voices folder in the application's data folder and the platform's events.
//   tts_synthesize    -> synthesize_command     (blocking pool; answers WAV bytes)
//   tts_list_voices   -> list_voices_command    (inline; answers an array of VoiceInfo)
//   tts_install_voice -> install_voice_command  (blocking pool; answers null, emits tts-voice-progress)
//   tts_remove_voice  -> remove_voice_command   (blocking pool; answers null)
#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"

namespace app_lib::tts {

// The voices folder ("voices" in the application's data folder); not created here.
Result<std::filesystem::path> voices_dir(Platform& platform);

Result<Bytes> synthesize_command(AppState& state, Platform& platform, const std::string& id, const std::string& text,
                                 float speed, const std::string& lang);
// Keys of each VoiceInfo in the page's order (an ordered object; convert with care).
Result<nlohmann::ordered_json> list_voices_command(AppState& state, Platform& platform);
Result<json> install_voice_command(AppState& state, Platform& platform, const std::string& id);
Result<json> remove_voice_command(AppState& state, Platform& platform, const std::string& id);

}  // namespace app_lib::tts
