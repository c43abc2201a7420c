// The synthesis command: catalogue lookup, speed clamping, the cached engine and its replacement.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "supertonic/engine.hpp"
#include "tts/commands.hpp"
#include "tts/voices.hpp"
#include "tts_tiny_voice.hpp"

using namespace app_lib;
using tts_test::TempDir;

namespace {

// Reads the data length from bytes 40 to 43 of the 44-byte WAV header, lowest byte first: B8 0B 00
// 00 gives 184 + 11 * 256 = 3000. The top byte is widened to unsigned first, since shifting 128 or
// more by 24 does not fit a signed int.
std::uint32_t data_size(const pubcore::Bytes& wav) {
  return wav[40] | (wav[41] << 8) | (wav[42] << 16) | (static_cast<std::uint32_t>(wav[43]) << 24);
}

// The real catalogue plus a second voice with the same files in another folder.
std::vector<tts::CatalogEntry> two_voices() {
  std::vector<tts::CatalogEntry> list(tts::catalogue().begin(), tts::catalogue().end());
  // A copy, so the real entry stays as it is; only id and folder differ afterwards. It goes to the
  // end of the list, and LinkedVoiceIsNeitherListedNorSpoken looks for it at index 1, which holds
  // while the catalogue has one entry.
  auto other = list[0];
  other.id = "other";
  other.folder = "other-voice";
  list.push_back(other);
  return list;
}

// GoogleTest builds a new fixture for each test, so each starts with an empty cache and two intact
// voices. Within one test, say passes the same state every time, which lets a later call meet the
// engine an earlier one left.
struct Fixture : ::testing::Test {
  TempDir dir;
  AppState state;
  std::vector<tts::CatalogEntry> voices = two_voices();
  std::filesystem::path root() const { return dir.path() / "voices"; }
  void SetUp() override {
    tts_test::copy_voice(tts_test::tiny_voice(), root() / "supertonic-3");
    tts_test::copy_voice(tts_test::tiny_voice(), root() / "other-voice");
  }
  Result<pubcore::Bytes> say(const char* id, const std::string& text, float speed = 1.0f, const char* lang = "en-US") {
    return tts::synthesize(state, voices, root(), id, text, speed, lang);
  }
};

}  // namespace

using TtsCommand = Fixture;

// The cache is given a marker name without an engine; finding it unchanged shows that the id is
// looked up before the cache is touched.
TEST_F(TtsCommand, UnknownIdFailsBeforeAnythingElse) {
  state.tts_cache.voice = "kept";
  auto got = say("nobody", "1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "unknown voice id: nobody");
  EXPECT_EQ(state.tts_cache.voice, "kept");
}

TEST_F(TtsCommand, SpeedIsClamped) {
  REQUIRE_RUNTIME();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float speed;
    std::uint32_t samples;
  };
  // 1/16 s at 24 kHz is 1500 samples at speed 1.
  const Case cases[] = {{0.3f, 3000}, {0.5f, 3000},          {1.7f, 882}, {2.0f, 750},
                        {2.5f, 750},  {std::nanf(""), 1500}, {inf, 1500}, {-inf, 1500}};
  // Finite speeds are held to 0.5 through 2: 0.3 counts as 0.5 and gives 1500 / 0.5 = 3000
  // samples, and 1.7 gives 882.35, cut to 882. NaN and both infinities count as speed 1, not as
  // the nearest limit, hence 1500.
  for (const auto& c : cases) {
    auto wav = say("supertonic3", "1", c.speed);
    ASSERT_TRUE(wav) << wav.error();
    // Each sample takes two bytes, and the header adds 44 to the whole.
    EXPECT_EQ(data_size(*wav), 2 * c.samples) << c.speed;
    EXPECT_EQ(wav->size(), 44 + 2 * c.samples);
  }
}

TEST_F(TtsCommand, LanguageSelectsChunkLength) {
  REQUIRE_RUNTIME();
  const std::string digits(130, '1');
  auto ko = say("supertonic3", digits, 1.0f, "ko-KR");
  auto en = say("supertonic3", digits, 1.0f, "en-US");
  ASSERT_TRUE(ko && en);
  // Korean text is cut after 120 characters, so 130 digits become chunks of 120 and 10 with a
  // pause of 7200 samples (0.3 s at 24 kHz) between them. English keeps them in one chunk without
  // a pause.
  EXPECT_EQ(data_size(*ko), 2u * (120 * 1500 + 7200 + 10 * 1500));
  EXPECT_EQ(data_size(*en), 2u * 130 * 1500);
  // Text without any sound is a success that yields a bare header. Byte 4 starts the RIFF size,
  // which leaves out the first 8 bytes: 44 - 8 = 36.
  auto silent = say("supertonic3", "no digits here");
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->size(), 44u);
  EXPECT_EQ(silent->at(4), 36);
}

TEST_F(TtsCommand, EngineIsReusedReplacedAndDropped) {
  REQUIRE_RUNTIME();
  ASSERT_TRUE(say("supertonic3", "1"));
  EXPECT_EQ(state.tts_cache.voice, "supertonic-3");
  const auto* first = state.tts_cache.engine.get();
  ASSERT_NE(first, nullptr);

  // The cached engine keeps speaking although a file went away.
  std::filesystem::remove(root() / "supertonic-3" / "vocoder.onnx");
  ASSERT_TRUE(say("supertonic3", "1"));
  EXPECT_EQ(state.tts_cache.engine.get(), first);

  // Another voice replaces it.
  ASSERT_TRUE(say("other", "1"));
  EXPECT_EQ(state.tts_cache.voice, "other-voice");
  // Only checked for null: a new engine may be given the address of a freed one, so comparing with
  // first would prove nothing.
  EXPECT_NE(state.tts_cache.engine.get(), nullptr);

  // Back to the first voice: its files are checked again.
  auto missing = say("supertonic3", "1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "voice not installed: supertonic3");
  // The failed return to the first voice has also dropped the other voice's engine, so name and
  // engine are both empty.
  EXPECT_EQ(state.tts_cache.engine, nullptr);
  EXPECT_TRUE(state.tts_cache.voice.empty());
}

TEST_F(TtsCommand, FailuresAndTheCache) {
  REQUIRE_RUNTIME();
  // A failed load leaves the cache empty.
  tts_test::write_file(root() / "other-voice" / "tts.json", "{}");
  // Fills the cache with a working engine first, so that the failed load has something to drop.
  ASSERT_TRUE(say("supertonic3", "1"));
  auto bad = say("other", "1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (root() / "other-voice" / "tts.json").string() + ": missing field `ae` in struct RawConfig");
  EXPECT_EQ(state.tts_cache.engine, nullptr);

  // A failed synthesis keeps the engine.
  ASSERT_TRUE(say("supertonic3", "1"));
  // One character over the limit makes the synthesis fail after the engine was found, which is no
  // reason to drop it.
  auto too_long = say("supertonic3", std::string(supertonic::kMaxTextChars + 1, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(state.tts_cache.voice, "supertonic-3");
  EXPECT_NE(state.tts_cache.engine, nullptr);

  // Without a data folder nothing can be loaded.
  state.tts_cache.engine.reset();
  state.tts_cache.voice.clear();
  // The folder argument can carry an error in place of a path, and that error comes back as the
  // result. The cache was emptied by hand so that this call needs a load.
  auto no_folder = tts::synthesize(state, voices, pubcore::fail("no data folder"), "supertonic3", "1", 1.0f, "en");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "no data folder");
}

namespace {
// Knows no folder but the data folder, and not even that until a test sets data.
struct FakePlatform : Platform {
  std::optional<std::filesystem::path> data;
  std::vector<std::pair<std::string, json>> events;
  void emit(const std::string& event, const json& payload) override { events.emplace_back(event, payload); }
  void request_exit(int) override {}
  std::optional<std::filesystem::path> folder(Folder which) override {
    return which == Folder::Data ? data : std::nullopt;
  }
  std::optional<std::filesystem::path> home() override { return std::nullopt; }
  std::optional<std::filesystem::path> pick_file(const std::string&, const FileFilters&) override {
    return std::nullopt;
  }
};
}  // namespace

// Listing and synthesis agree on links: a voice folder, or a voice file, that is a link is neither
// listed as installed nor loaded.
TEST_F(TtsCommand, LinkedVoiceIsNeitherListedNorSpoken) {
  // The link targets form a complete voice outside the root, so being a link is the only ground
  // for refusal. Each original is removed before its link is made, because creating a link fails
  // where the name is taken.
  TempDir elsewhere;
  tts_test::copy_voice(tts_test::tiny_voice(), elsewhere.path() / "voice");
  std::filesystem::remove_all(root() / "supertonic-3");
  std::filesystem::create_directory_symlink(elsewhere.path() / "voice", root() / "supertonic-3");
  std::filesystem::remove_all(root() / "other-voice");
  tts_test::copy_voice(tts_test::tiny_voice(), root() / "other-voice");
  std::filesystem::remove(root() / "other-voice" / "tts.json");
  std::filesystem::create_symlink(elsewhere.path() / "voice" / "tts.json", root() / "other-voice" / "tts.json");

  auto list = tts::tts_list_voices(state, voices, root());
  ASSERT_TRUE(list) << list.error();
  for (const char* id : {"supertonic3", "other"}) {
    SCOPED_TRACE(id);
    const auto& info = (*list)[std::string(id) == "other" ? 1 : 0];
    EXPECT_EQ(info["installed"], false);
    auto wav = say(id, "1");
    ASSERT_FALSE(wav);
    EXPECT_EQ(wav.error(), std::string("voice not installed: ") + id);
  }
}

TEST(TtsCommands, UseTheDataFolder) {
  REQUIRE_RUNTIME();
  TempDir dir;
  FakePlatform platform;
  AppState state;
  auto no_data = tts::list_voices_command(state, platform);
  ASSERT_FALSE(no_data);
  // Both calls must pass on the same error while the platform has no data folder.
  EXPECT_EQ(tts::voices_dir(platform).error(), no_data.error());

  platform.data = dir.path();
  EXPECT_EQ(*tts::voices_dir(platform), dir.path() / "voices");
  auto missing = tts::synthesize_command(state, platform, "supertonic3", "1", 1.0f, "en");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "voice not installed: supertonic3");

  // The same request succeeds once the files are there, so the earlier failure was not remembered.
  tts_test::copy_voice(tts_test::tiny_voice(), dir.path() / "voices" / "supertonic-3");
  auto wav = tts::synthesize_command(state, platform, "supertonic3", "1", 1.0f, "en");
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(data_size(*wav), 3000u);
  auto list = tts::list_voices_command(state, platform);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0]["installed"], true);

  // Removal must also let go of the engine that the synthesis above cached; otherwise the voice
  // could keep speaking without its files.
  auto removed = tts::remove_voice_command(state, platform, "supertonic3");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->is_null());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "voices" / "supertonic-3"));
  EXPECT_EQ(state.tts_cache.engine, nullptr);
}
