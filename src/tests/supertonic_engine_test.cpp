// The speech engine run on the tiny stand-in voice: sizes, pauses, steps, styles, load errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "supertonic/engine.hpp"
#include "tts_tiny_voice.hpp"

using app_lib::supertonic::Engine;
using app_lib::supertonic::flatten;
using app_lib::supertonic::RawStyleComponent;
using app_lib::supertonic::Rng;
using tts_test::kNoiseSpread;
using tts_test::sample_level;
using tts_test::TempDir;
using tts_test::tiny_voice;
using tts_test::write_file;

namespace {

std::unique_ptr<Engine> load(const std::filesystem::path& folder) {
  auto engine = Engine::load(folder);
  EXPECT_TRUE(engine) << (engine ? "" : engine.error());
  return engine ? std::move(*engine) : nullptr;
}

std::vector<float> speak(Engine& engine, const std::string& text, const char* tag = "en", float speed = 1.0f,
                         const std::string& style = "F1.json") {
  auto samples = engine.synthesize(text, tag, style, speed);
  EXPECT_TRUE(samples) << (samples ? "" : samples.error());
  return samples ? *samples : std::vector<float>{};
}

bool all_equal(const std::vector<float>& v, std::size_t from, std::size_t to, float value) {
  for (std::size_t i = from; i < to; ++i)
    if (v[i] != value) return false;
  return true;
}

// Every sample of the span is the tiny voice's level for the digit, give or take its noise
// (six spreads: a frame of standard Gaussian noise strays that far once in hundreds of millions).
bool at_level(const std::vector<float>& v, std::size_t from, std::size_t to, int digit) {
  for (std::size_t i = from; i < to; ++i)
    if (std::abs(v[i] - sample_level(digit)) > 6 * kNoiseSpread) return false;
  return true;
}

// Mean and spread of the frames' values (one sample per frame: each frame repeats its value).
std::pair<double, double> frame_stats(const std::vector<float>& v) {
  std::vector<double> frames;
  for (std::size_t i = 0; i < v.size(); i += tts_test::kFrame) frames.push_back(v[i]);
  double mean = 0;
  for (double x : frames) mean += x;
  mean /= static_cast<double>(frames.size());
  double var = 0;
  for (double x : frames) var += (x - mean) * (x - mean);
  return {mean, std::sqrt(var / static_cast<double>(frames.size() - 1))};
}

}  // namespace

TEST(SupertonicEngine, SampleCountsFollowDurationAndSpeed) {
  REQUIRE_RUNTIME();
  auto engine = load(tiny_voice());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->sample_rate(), 24000u);
  struct Case {
    const char* text;
    float speed;
    std::size_t samples;
  };
  // One sixteenth of a second per digit unit at 24 kHz is 1500 samples; the vocoder makes 3072
  // per latent frame, so each result is also cut down to the predicted duration.
  struct Sized {
    const char* text;
    float speed;
    std::size_t samples;
    int digit;  // the largest digit, which sets the level
  };
  const Sized cases[] = {{"1", 1.0f, 1500, 1},         {"1", 2.0f, 750, 1},         {"1", 0.5f, 3000, 1},
                         {"11", 1.0f, 3000, 1},        {"3 and 4", 1.0f, 10500, 4}, {"11\u4E00", 1.0f, 1500, 1},
                         {"123456789", 1.7f, 39705, 9}};
  for (const auto& c : cases) {
    auto samples = speak(*engine, c.text, "en", c.speed);
    EXPECT_EQ(samples.size(), c.samples) << c.text << " at " << c.speed;
    // Every value reflects the eight denoising steps 0..7 with a total of 8, in order.
    EXPECT_TRUE(at_level(samples, 0, samples.size(), c.digit)) << c.text;
  }
}

TEST(SupertonicEngine, ChunksJoinWithPausesAndSkipSilentOnes) {
  REQUIRE_RUNTIME();
  // Chunks: "1," (1/16 s), 298 letters (no duration: skipped without a pause), "11" (1/8 s).
  const std::string text = "1, " + std::string(298, 'x') + " 11";
  struct Case {
    const char* options;
    std::size_t first, pause, second;
  };
  const Case cases[] = {{"", 1500, 7200, 3000}, {"--sample-rate 44100", 2756, 13230, 5512}};
  for (const auto& c : cases) {
    auto engine = load(tiny_voice(c.options));
    ASSERT_TRUE(engine);
    auto samples = speak(*engine, text);
    ASSERT_EQ(samples.size(), c.first + c.pause + c.second) << c.options;
    EXPECT_TRUE(at_level(samples, 0, c.first, 1));
    EXPECT_TRUE(all_equal(samples, c.first, c.first + c.pause, 0.0f));
    EXPECT_TRUE(at_level(samples, c.first + c.pause, samples.size(), 1));
  }
}

// Each input of the models reaches the audio: the level shows the text embedding, style_ttl and
// the step numbers; the length shows style_dp; the spread between frames shows the noise, which
// must be standard Gaussian (zeros, or noise of another kind, change the spread or the level).
// So feeding an input in another's place, or zeros for the noise, fails here.
TEST(SupertonicEngine, EveryInputReachesTheAudio) {
  REQUIRE_RUNTIME();
  TempDir dir;
  tts_test::copy_voice(tiny_voice(), dir.path());
  struct Case {
    const char* style;
    float dp, ttl;
  };
  // Styles told apart only by one component each.
  const Case cases[] = {{"F1.json", 0.0625f, 0.5f}, {"ttl.json", 0.0625f, 0.25f}, {"dp.json", 0.125f, 0.5f}};
  for (const auto& c : cases) write_file(dir.path() / c.style, tts_test::style_json(c.dp, c.ttl));
  auto engine = load(dir.path());
  ASSERT_TRUE(engine);
  // Eighty-five digit units, the largest 9: with style_dp 1/16 over 5 s, about 42 frames.
  const std::string text = "9999988888";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    auto samples = speak(*engine, text, "en", 1.0f, c.style);
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(std::lround(85 * c.dp * 24000)));
    auto [mean, spread] = frame_stats(samples);
    // The noise averages out over the frames; what is left is the level of the largest digit.
    EXPECT_NEAR(mean, sample_level(9, c.ttl), 3 * kNoiseSpread);
    EXPECT_GT(spread, 0.5 * kNoiseSpread);
    EXPECT_LT(spread, 1.6 * kNoiseSpread);
  }
  // Fresh noise for every chunk: the same text never sounds the same twice.
  EXPECT_NE(speak(*engine, "1"), speak(*engine, "1"));
}

TEST(SupertonicEngine, StopEndsALongTextBetweenChunks) {
  REQUIRE_RUNTIME();
  auto engine = load(tiny_voice());
  ASSERT_TRUE(engine);
  int asked = 0;
  const std::string text = std::string(300, '1') + " " + std::string(300, '1');
  auto stopped = engine->synthesize(text, "en", "F1.json", 1.0f, [&] { return ++asked > 1; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "synthesis stopped: the program is exiting");
  EXPECT_EQ(asked, 2);
}

TEST(SupertonicEngine, NonPositiveDurationsGiveNoSamples) {
  REQUIRE_RUNTIME();
  auto engine = load(tiny_voice());
  ASSERT_TRUE(engine);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* text;
    float speed;
  };
  // Letters weigh nothing, characters outside the token table weigh -1, speed 0 makes it infinite.
  const Case cases[] = {{"abc", 1.0f}, {"\u4E00\u4E00", 1.0f}, {"1", nan}, {"1", 0.0f}, {"1", -1.0f}, {"", 1.0f}};
  for (const auto& c : cases) EXPECT_TRUE(speak(*engine, c.text, "en", c.speed).empty()) << c.text << " " << c.speed;
  // Between two sounding chunks a silent one adds no second pause.
  const std::string text =
      "1" + std::string(297, 'x') + ", \u4E00\u4E00" + std::string(296, 'x') + ", 1" + std::string(297, 'x');
  EXPECT_EQ(speak(*engine, text).size(), 1500u + 7200u + 1500u);
}

TEST(SupertonicEngine, ChunkLengthDependsOnTag) {
  REQUIRE_RUNTIME();
  auto engine = load(tiny_voice());
  ASSERT_TRUE(engine);
  const std::string digits(130, '1');  // cut at 120 for ko and ja: two chunks with a pause
  EXPECT_EQ(speak(*engine, digits, "ko").size(), 120u * 1500 + 7200 + 10 * 1500);
  EXPECT_EQ(speak(*engine, digits, "ja").size(), 120u * 1500 + 7200 + 10 * 1500);
  EXPECT_EQ(speak(*engine, digits, "en").size(), 130u * 1500);
  EXPECT_EQ(speak(*engine, digits, "fr").size(), 130u * 1500);
  auto bad = engine->synthesize("1", "xx", "F1.json", 1.0f);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupported language tag: xx");
}

TEST(SupertonicEngine, TinyDurationStillRunsTheModels) {
  REQUIRE_RUNTIME();
  TempDir dir;
  tts_test::copy_voice(tiny_voice(), dir.path());
  write_file(dir.path() / "tiny.json", tts_test::style_json(1e-6f));
  auto engine = load(dir.path());
  ASSERT_TRUE(engine);
  const auto before = engine->inference_time();
  EXPECT_TRUE(speak(*engine, "1", "en", 1.0f, "tiny.json").empty());
  EXPECT_GT(engine->inference_time(), before);
}

TEST(SupertonicEngine, ShortVocoderOutputIsKeptWhole) {
  REQUIRE_RUNTIME();
  auto engine = load(tiny_voice("--short-vocoder"));
  ASSERT_TRUE(engine);
  // 1500 samples wanted, one latent frame, one sample made.
  EXPECT_EQ(speak(*engine, "1").size(), 1u);
  EXPECT_EQ(speak(*engine, "1111").size(), 2u);  // 6000 samples: two frames
}

TEST(SupertonicEngine, StylesAreReadOnceAndBadOnesLeaveNoTrace) {
  REQUIRE_RUNTIME();
  TempDir dir;
  tts_test::copy_voice(tiny_voice(), dir.path());
  auto engine = load(dir.path());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->styles().empty());
  EXPECT_EQ(speak(*engine, "1").size(), 1500u);
  ASSERT_EQ(engine->styles().size(), 1u);
  EXPECT_EQ(engine->styles().begin()->first, "F1.json");
  EXPECT_EQ(engine->styles().begin()->second.dp.dims, (std::array<std::uint64_t, 3>{1, 2, 4}));

  // A changed file is not read again by this engine, but is by a new one.
  write_file(dir.path() / "F1.json", tts_test::style_json(0.125f));
  EXPECT_EQ(speak(*engine, "1").size(), 1500u);
  auto fresh = load(dir.path());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(speak(*fresh, "1").size(), 3000u);

  const std::string path = (dir.path() / "other.json").string();
  struct Case {
    const char* content;
    std::string error;
  };
  const Case cases[] = {
      {R"({"style_ttl":{"data":[[[1]]],"dims":[1,50]},"style_dp":{"data":[[[1]]],"dims":[1,1,1]}})",
       "voice style dims must be rank 3, got [1, 50]"},
      {R"({"style_ttl":{"data":[[[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23]]],"dims":[2,3,4]},"style_dp":{"data":[[[1]]],"dims":[1,1,1]}})",
       "voice style data length 23 does not match dims [2, 3, 4]"},
      {R"({"style_ttl":{"data":[[[1]]],"dims":[1,1,1]},"style_dp":{"data":[[[1]]],"dims":[]}})",
       "voice style dims must be rank 3, got []"},
      {R"({"style_ttl":{"data":[[[1]]],"dims":[1,1,1]}})", path + ": missing field `style_dp` in struct RawStyle"},
      {R"({"style_ttl":{"data":[[[1]]],"dims":[1,1,1]},"style_dp":{"data":[[1]],"dims":[1,1,1]}})",
       path + ": invalid `data` in struct RawStyleComponent: expected arrays of arrays of arrays of numbers"},
      {R"({"style_ttl":{"data":[[[1]]],"dims":[1,1,1],"dims":[1,1,1]},"style_dp":{"data":[[[1]]],"dims":[1,1,1]}})",
       path + ": duplicate field `dims`"},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / "other.json", c.content);
    auto got = engine->synthesize("1", "en", "other.json", 1.0f);
    ASSERT_FALSE(got) << c.content;
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(engine->styles().size(), 1u);
  }
  auto missing = engine->synthesize("1", "en", "absent.json", 1.0f);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir.path() / "absent.json").string() + ": No such file or directory");
  write_file(dir.path() / "other.json", "{");
  auto broken = engine->synthesize("1", "en", "other.json", 1.0f);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind(path + ": [json.exception.parse_error", 0), 0u) << broken.error();

  // Once repaired the style is read and kept.
  write_file(dir.path() / "other.json", tts_test::style_json(0.0625f));
  EXPECT_EQ(speak(*engine, "1", "en", 1.0f, "other.json").size(), 1500u);
  EXPECT_EQ(engine->styles().size(), 2u);
}

TEST(SupertonicEngine, LoadErrors) {
  REQUIRE_RUNTIME();
  const std::string kDeepArrays = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* file;
    const char* content;  // nullptr: delete the file
    const char* error;    // after "{path}: " for the JSON files, after the file name for models
  };
  const Case cases[] = {
      {"tts.json", nullptr, "No such file or directory"},
      {"tts.json", "[1,2", "[json.exception.parse_error"},
      {"tts.json", R"({"ae":{"sample_rate":24000},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
       "missing field `base_chunk_size` in struct RawAe"},
      {"tts.json",
       R"({"ae":{"sample_rate":24000.5,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
       "invalid value for `sample_rate` in struct RawAe"},
      {"tts.json",
       R"({"ae":{"sample_rate":4294967296,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
       "invalid value for `sample_rate` in struct RawAe"},
      {"tts.json",
       R"({"ae":{"sample_rate":1,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24},"ttl":{}})",
       "duplicate field `ttl`"},
      {"tts.json", R"({"ae":{"sample_rate":1,"base_chunk_size":512},"ttl":5})",
       "invalid type: number, expected struct RawTtl"},
      {"tts.json", R"([])", "invalid type: array, expected struct RawConfig"},
      {"tts.json",
       R"({"ae":{"sample_rate":24000,"base_chunk_size":0},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
       "base_chunk_size 0 and chunk_compress_factor 6 do not give a usable frame size"},
      {"tts.json",
       R"({"ae":{"sample_rate":24000,"base_chunk_size":512},"ttl":{"chunk_compress_factor":0,"latent_dim":24}})",
       "base_chunk_size 512 and chunk_compress_factor 0 do not give a usable frame size"},
      {"unicode_indexer.json", nullptr, "No such file or directory"},
      {"unicode_indexer.json", R"({"a":1})", "invalid type: object, expected a sequence of integers"},
      {"unicode_indexer.json", kDeepArrays.c_str(), "JSON nested deeper than 64 levels"},
      {"unicode_indexer.json", R"([1,2.5])", "invalid value in the token table"},
      {"unicode_indexer.json", R"([1,9223372036854775808])", "invalid value in the token table"},
      {"duration_predictor.onnx", nullptr, ""},
      {"text_encoder.onnx", "not a model", ""},
      {"vector_estimator.onnx", nullptr, ""},
      {"vocoder.onnx", "", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    tts_test::copy_voice(tiny_voice(), dir.path());
    if (c.content) write_file(dir.path() / c.file, c.content);
    else std::filesystem::remove(dir.path() / c.file);
    auto engine = Engine::load(dir.path());
    ASSERT_FALSE(engine) << c.file;
    const std::string name = c.file;
    const std::string prefix = name.ends_with(".json") ? (dir.path() / name).string() + ": " + c.error : name + ": ";
    EXPECT_EQ(engine.error().rfind(prefix, 0), 0u) << engine.error();
    EXPECT_GT(engine.error().size(), prefix.size() - std::string(c.error).size() + 1) << engine.error();
  }
  // Unknown keys are ignored at every level.
  TempDir dir;
  tts_test::copy_voice(tiny_voice(), dir.path());
  write_file(
      dir.path() / "tts.json",
      R"({"x":[1],"ae":{"sample_rate":16000,"base_chunk_size":512,"y":{}},"ttl":{"chunk_compress_factor":6,"latent_dim":24,"z":null}})");
  auto engine = Engine::load(dir.path());
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ((*engine)->sample_rate(), 16000u);
  EXPECT_EQ((*engine)->indexer().size(), 0x3000u);
  EXPECT_EQ((*engine)->indexer()['7'], 7);
}

TEST(SupertonicEngine, ModelWithoutTheExpectedOutputFails) {
  REQUIRE_RUNTIME();
  TempDir dir;
  tts_test::copy_voice(tiny_voice(), dir.path());
  // A text encoder standing in for the vocoder: wrong inputs, and no output named wav_tts.
  std::filesystem::copy_file(dir.path() / "text_encoder.onnx", dir.path() / "vocoder.onnx",
                             std::filesystem::copy_options::overwrite_existing);
  auto engine = load(dir.path());
  ASSERT_TRUE(engine);
  auto got = engine->synthesize("1", "en", "F1.json", 1.0f);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("vocoder: ", 0), 0u) << got.error();
}

TEST(SupertonicEngine, OversizedRequestsAnswerErrorTexts) {
  REQUIRE_RUNTIME();
  TempDir dir;
  tts_test::copy_voice(tiny_voice(), dir.path());
  write_file(dir.path() / "long.json", tts_test::style_json(1e6f));
  auto engine = load(dir.path());
  ASSERT_TRUE(engine);
  auto long_duration = engine->synthesize("1", "en", "long.json", 1.0f);
  ASSERT_FALSE(long_duration);
  EXPECT_EQ(long_duration.error().rfind("predicted duration too long: ", 0), 0u) << long_duration.error();

  auto long_text = engine->synthesize(std::string(app_lib::supertonic::kMaxTextChars + 1, 'a'), "en", "F1.json", 1.0f);
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error(), "text too long: 50001 characters, at most 50000 in one call");
}

TEST(SupertonicFlatten, Examples) {
  RawStyleComponent rank2{{{{1.0f}}}, {1, 50}};
  EXPECT_EQ(flatten(rank2).error(), "voice style dims must be rank 3, got [1, 50]");
  RawStyleComponent short_data{{{std::vector<float>(23, 1.0f)}}, {2, 3, 4}};
  EXPECT_EQ(flatten(short_data).error(), "voice style data length 23 does not match dims [2, 3, 4]");
  RawStyleComponent overflow{{{{1.0f}}}, {1ULL << 32, 1ULL << 32, 1}};
  EXPECT_FALSE(flatten(overflow));
  // Inner arrays of uneven length are concatenated in order.
  RawStyleComponent ragged{{{{1, 2}, {3}}, {{4, 5, 6}}}, {1, 2, 3}};
  auto flat = flatten(ragged);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(flat->dims, (std::array<std::uint64_t, 3>{1, 2, 3}));
}

TEST(SupertonicRng, SeedFromClock) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(Rng::seeded_at(epoch - seconds(1)).state, 0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(Rng::seeded_at(epoch + seconds(1) + nanoseconds(5)).state, 1000000005ULL);
  EXPECT_EQ(Rng::seeded_at(epoch + seconds(2)).state, 2000000001ULL);
  EXPECT_EQ(Rng::seeded_at(epoch).state, 1ULL);
  EXPECT_NE(Rng::seeded().state & 1, 0u);
}

TEST(SupertonicRng, GaussianDraws) {
  Rng rng{0x9E3779B97F4A7C15ULL};
  const int n = 200000;
  double sum = 0, squares = 0;
  for (int i = 0; i < n; ++i) {
    const float v = rng.gaussian();
    ASSERT_TRUE(std::isfinite(v));
    sum += v;
    squares += double(v) * v;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(squares / n - mean * mean, 1.0, 0.02);
  // The first draw from state 1, worked by hand: two xorshift64 steps and the cosine branch.
  Rng one{1};
  std::uint64_t x = 1;
  auto step = [](std::uint64_t& s) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
  };
  auto uniform = [](std::uint64_t s) { return float(((s * 0x2545F4914F6CDD1DULL) >> 40) + 1) / 16777216.0f; };
  step(x);
  const float u1 = uniform(x);
  step(x);
  const float u2 = uniform(x);
  EXPECT_EQ(one.gaussian(), std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831855f * u2));
  EXPECT_EQ(one.state, x);
}

// ONNX Runtime keeps a few bytes of process-wide state until exit; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
