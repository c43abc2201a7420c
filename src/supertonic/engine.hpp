// The speech engine: one installed voice of the Supertonic 3 text-to-speech model, loaded from its
// voice folder, turning text into mono 32-bit float samples by running the voice's four ONNX
// models (duration predictor, text encoder, vector estimator, vocoder) with ONNX Runtime on the
// CPU. It never downloads and never writes; it is used by one caller at a time.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pubcore/result.hpp"

namespace app_lib::supertonic {

using pubcore::Result;

// Bounds of one synthesis, so that a long text or an absurd predicted duration answers an error
// text instead of exhausting memory or overflowing the 32-bit WAV size fields.
inline constexpr std::size_t kMaxTextChars = 50'000;
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 26;       // about 25 min at 44.1 kHz
inline constexpr std::uint64_t kMaxLatentValues = std::uint64_t{1} << 26;  // L x C floats per chunk

// A rank-3 float tensor: its dimensions and its values in row-major order.
struct StyleTensor {
  std::array<std::uint64_t, 3> dims{};
  std::vector<float> values;
};

// A voice style: the text encoder's and denoiser's input, and the duration predictor's.
struct Style {
  StyleTensor ttl;
  StyleTensor dp;
};

// One component of a style file as written: nested values and their declared dimensions.
struct RawStyleComponent {
  std::vector<std::vector<std::vector<float>>> data;
  std::vector<std::uint64_t> dims;
};

// Checks the declared dimensions against the values and flattens them.
Result<StyleTensor> flatten(const RawStyleComponent& component);

// The noise generator (xorshift64 with a xorshift64* output, Box-Muller for Gaussian values).
struct Rng {
  std::uint64_t state = 0;
  // Seeded from the clock, so the same text sounds slightly different each time.
  static Rng seeded();
  static Rng seeded_at(std::chrono::system_clock::time_point now);
  float gaussian();
};

class Engine {
 public:
  static Result<std::unique_ptr<Engine>> load(const std::filesystem::path& folder);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The whole text: chunked by language (120 characters for "ko" and "ja", else 300), each chunk
  // synthesised in order, joined with 0.3 s pauses. Fills the style cache on first use of a style.
  // `stop`, asked before each chunk, ends a long text early with an error (the program exiting).
  Result<std::vector<float>> synthesize(std::string_view text, std::string_view tag, const std::string& style,
                                        float speed, const std::function<bool()>& stop = {});
  // One chunk; no samples when the predicted duration is not positive.
  Result<std::vector<float>> infer_one(std::string_view chunk, std::string_view tag, const std::string& style,
                                       float speed);

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint64_t base_chunk_size() const { return base_chunk_size_; }
  std::uint64_t chunk_compress_factor() const { return chunk_compress_factor_; }
  std::uint64_t latent_dim() const { return latent_dim_; }
  const std::vector<std::int64_t>& indexer() const { return indexer_; }
  const std::map<std::string, Style, std::less<>>& styles() const { return styles_; }
  // Time spent inside the runtime's session runs since loading (for the benchmark).
  std::chrono::nanoseconds inference_time() const { return inference_time_; }

 private:
  struct Sessions;
  Engine();
  Result<const Style*> style(const std::string& name);

  std::filesystem::path folder_;
  std::vector<std::int64_t> indexer_;
  std::unique_ptr<Sessions> sessions_;
  std::map<std::string, Style, std::less<>> styles_;
  std::uint64_t base_chunk_size_ = 0;
  std::uint64_t chunk_compress_factor_ = 0;
  std::uint64_t latent_dim_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::chrono::nanoseconds inference_time_{0};
};

}  // namespace app_lib::supertonic
