/*
 * Binds the speech operations to the compiled-in catalogue, the voices folder under the
 * application's data folder and the platform's event channel, so that the operations themselves
 * take all three as parameters.
 */
#include "tts/commands.hpp"

#include "tts/voices.hpp"

namespace app_lib::tts {

Result<std::filesystem::path> voices_dir(Platform& platform) {
  auto data = platform.folder(Folder::Data);
  if (!data) return fail("the application's data folder could not be determined");
  return *data / "voices";
}

Result<Bytes> synthesize_command(AppState& state, Platform& platform, const std::string& id, const std::string& text,
                                 float speed, const std::string& lang) {
  // The folder result goes in unchecked: synthesize looks at it only when it has to load an
  // engine, so a voice already cached still speaks without a data folder.
  return synthesize(state, catalogue(), voices_dir(platform), id, text, speed, lang);
}

Result<nlohmann::ordered_json> list_voices_command(AppState& state, Platform& platform) {
  return tts_list_voices(state, catalogue(), voices_dir(platform));
}

Result<json> install_voice_command(AppState& state, Platform& platform, const std::string& id) {
  // Capturing by reference holds because install_blocking emits only before it returns; it also
  // swallows what emit throws.
  EventSink sink = [&platform](const std::string& event, const nlohmann::json& payload) {
    platform.emit(event, payload);
  };
  auto done = install_blocking(state, catalogue(), voices_dir(platform), sink, id);
  if (!done) return fail(done.error());
  return json(nullptr);
}

Result<json> remove_voice_command(AppState& state, Platform& platform, const std::string& id) {
  auto done = remove_voice(state, catalogue(), voices_dir(platform), id);
  if (!done) return fail(done.error());
  return json(nullptr);
}

}  // namespace app_lib::tts
