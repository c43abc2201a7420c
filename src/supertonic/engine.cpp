/*
 * Turns text into samples in a fixed chain. synthesize splits the text and hands each chunk to
 * infer_one, which maps its characters to token ids, predicts a duration, encodes the text,
 * refines random noise into a latent and decodes that into sound. An Engine comes from load, as
 * the constructor is private, and load checks the sizes that infer_one later multiplies and
 * divides by. Synthesis changes the style cache and the timing counter, so calls on one engine
 * must not overlap. Runtime exceptions are caught and travel on as Result errors. Without
 * TARVO_HAVE_ONNXRUNTIME, load and infer_one just answer an error.
 */
#include "supertonic/engine.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "supertonic/text.hpp"
#include "supertonic/voice_files.hpp"

#ifdef TARVO_HAVE_ONNXRUNTIME
#include <onnxruntime_cxx_api.h>
#endif

namespace app_lib::supertonic {

namespace {

std::string dims_text(const std::vector<std::uint64_t>& dims) {
  std::string out = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) out += (i ? ", " : "") + std::to_string(dims[i]);
  return out + "]";
}

constexpr int kSteps = 8;

}  // namespace

Result<StyleTensor> flatten(const RawStyleComponent& component) {
  const auto& dims = component.dims;
  if (dims.size() != 3) return pubcore::fail(fmt::format("voice style dims must be rank 3, got {}", dims_text(dims)));
  // Counts the values really present; dims {1, 2, 3} need a total of 6.
  std::uint64_t count = 0;
  for (const auto& outer : component.data)
    for (const auto& inner : outer) count += inner.size();
  // A product that overflows cannot match any count of values held in memory.
  std::uint64_t product = 1;
  // Once set, the flag stays set and stops further multiplying. Otherwise dims 2^32, 2^32 and 5
  // would wrap to 0 and match empty data.
  bool overflow = false;
  for (auto d : dims) overflow = overflow || __builtin_mul_overflow(product, d, &product);
  if (overflow || product != count)
    return pubcore::fail(fmt::format("voice style data length {} does not match dims {}", count, dims_text(dims)));
  StyleTensor out;
  out.dims = {dims[0], dims[1], dims[2]};
  out.values.reserve(count);
  for (const auto& outer : component.data)
    for (const auto& inner : outer) out.values.insert(out.values.end(), inner.begin(), inner.end());
  return out;
}

Rng Rng::seeded() { return seeded_at(std::chrono::system_clock::now()); }

// Uses the nanoseconds since the epoch as state: 1.5 s gives 1,500,000,000, and setting the low
// bit makes it 1,500,000,001. A clock before the epoch gets a fixed non-zero state, because its
// negative count has no direct unsigned form.
Rng Rng::seeded_at(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return Rng{0x9E3779B97F4A7C15ULL};
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  const std::uint64_t state =
      static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ULL + static_cast<std::uint64_t>(nanos.count());
  // A zero state would stay zero through every xorshift, so the low bit is forced on.
  return Rng{state | 1};
}

namespace {
// Each of the three steps can be undone, so a non-zero state never turns into zero.
void xorshift(std::uint64_t& x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
}
// Keeps the top 24 bits of the product and adds 1, giving 1 to 2^24 and so a result in (0, 1].
// Zero must stay out because gaussian takes the logarithm; 24 bits are also what a float holds
// exactly.
float uniform(std::uint64_t x) {
  const std::uint64_t v = ((x * 0x2545F4914F6CDD1DULL) >> 40) + 1;
  return static_cast<float>(v) / 16777216.0f;
}
}  // namespace

// Moves the state on twice per value, so the radius (u1) and the angle (u2) come from different
// draws. The smallest u1, 2^-24, limits the result to about 5.77 either way.
float Rng::gaussian() {
  xorshift(state);
  const float u1 = uniform(state);
  xorshift(state);
  const float u2 = uniform(state);
  return std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831855f * u2);
}

// ---------------------------------------------------------------------------------------------

#ifdef TARVO_HAVE_ONNXRUNTIME

struct Engine::Sessions {
  // The null sessions are empty placeholders that let the struct exist before load assigns each
  // model.
  Ort::Session duration_predictor{nullptr};
  Ort::Session text_encoder{nullptr};
  Ort::Session vector_estimator{nullptr};
  Ort::Session vocoder{nullptr};
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
};

namespace {

// One environment serves every engine in the process. It is built on first use, which happens
// inside a try block in load, so a failure there becomes an error result.
Ort::Env& ort_env() {
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "tarvoviewer");
  return env;
}

// Builds an input tensor over `values`, which must outlive the run (the runtime only reads it).
template <class T>
Result<Ort::Value> tensor(const Ort::MemoryInfo& memory, const char* name, const std::vector<T>& values,
                          std::vector<std::int64_t> shape) {
  try {
    // The tensor borrows the vector's buffer without copying. The const_cast is there because the
    // API takes a mutable pointer even for inputs.
    return Ort::Value::CreateTensor<T>(memory, const_cast<T*>(values.data()), values.size(), shape.data(),
                                       shape.size());
  } catch (const std::exception& e) {
    return pubcore::fail(fmt::format("{}: {}", name, e.what()));
  }
}

std::vector<std::int64_t> shape_of(const std::array<std::uint64_t, 3>& dims) {
  return {static_cast<std::int64_t>(dims[0]), static_cast<std::int64_t>(dims[1]), static_cast<std::int64_t>(dims[2])};
}

// A view into an Ort::Value, so `data` is valid only while that value lives.
struct FloatOutput {
  std::vector<std::int64_t> shape;
  const float* data = nullptr;
  std::size_t count = 0;
};

Result<FloatOutput> floats(Ort::Value& value, const char* name) {
  try {
    if (!value.IsTensor()) return pubcore::fail(fmt::format("{}: the output is not a tensor", name));
    auto info = value.GetTensorTypeAndShapeInfo();
    // GetTensorData casts the buffer without converting it, so the element type has to be checked
    // first.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return pubcore::fail(fmt::format("{}: the output is not a tensor of 32-bit floats", name));
    FloatOutput out;
    out.shape = info.GetShape();
    out.count = info.GetElementCount();
    out.data = value.GetTensorData<float>();
    return out;
  } catch (const std::exception& e) {
    return pubcore::fail(fmt::format("{}: {}", name, e.what()));
  }
}

// One input of a model stage, under the name the model gives it. The values must outlive the run
// (the runtime only reads them).
struct StageInput {
  const char* name;
  // Token ids are 64-bit integers and the other inputs are floats; the pointer type held here
  // selects the tensor's element type.
  std::variant<const std::vector<float>*, const std::vector<std::int64_t>*> values;
  std::vector<std::int64_t> shape;
};

struct StageOutput {
  std::vector<float> values;
  std::vector<std::int64_t> shape;
};

// Holds references to the memory description and the time counter, so it must not outlive the
// engine that owns them.
class Runner {
 public:
  Runner(const Ort::MemoryInfo& memory, std::chrono::nanoseconds& spent) : memory_(memory), spent_(spent) {}
  // Runs one model stage on its inputs and copies out its one named output, a tensor of floats.
  Result<StageOutput> operator()(Ort::Session& session, const char* session_name,
                                 std::initializer_list<StageInput> inputs, const char* output) {
    std::vector<const char*> names;
    std::vector<Ort::Value> values;
    // Stops at the first input that cannot become a tensor, before the model runs. Names and
    // values grow together because the runtime pairs them by position.
    for (const auto& input : inputs) {
      auto t = std::visit([&](const auto* v) { return tensor(memory_, input.name, *v, input.shape); }, input.values);
      if (!t) return pubcore::fail(t.error());
      names.push_back(input.name);
      values.push_back(std::move(*t));
    }
    auto out = run(session, session_name, names, values, output);
    if (!out) return pubcore::fail(out.error());
    auto result = floats(*out, output);
    if (!result) return pubcore::fail(result.error());
    // The copy is needed because the runtime's own buffer is released with `out` on return.
    return StageOutput{std::vector<float>(result->data, result->data + result->count), std::move(result->shape)};
  }

 private:
  Result<Ort::Value> run(Ort::Session& session, const char* session_name, const std::vector<const char*>& names,
                         std::vector<Ort::Value>& values, const char* output) {
    // The time is added on success and in the catch block, so failed runs count as well.
    const auto start = std::chrono::steady_clock::now();
    try {
      auto outputs = session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output, 1);
      spent_ += std::chrono::steady_clock::now() - start;
      if (outputs.size() != 1 || !outputs[0])
        return pubcore::fail(fmt::format("{}: the model gave no output `{}`", session_name, output));
      // An element of a vector is not moved implicitly on return, and Ort::Value cannot be copied.
      return std::move(outputs[0]);
    } catch (const std::exception& e) {
      spent_ += std::chrono::steady_clock::now() - start;
      return pubcore::fail(fmt::format("{}: {}", session_name, e.what()));
    }
  }

  const Ort::MemoryInfo& memory_;
  std::chrono::nanoseconds& spent_;
};

}  // namespace

// Reads the two small JSON files before the four models, so a bad folder fails early. Every early
// return destroys the engine together with the sessions loaded so far.
Result<std::unique_ptr<Engine>> Engine::load(const std::filesystem::path& folder) {
  auto config = read_config(folder / "tts.json");
  if (!config) return pubcore::fail(config.error());
  auto indexer = read_indexer(folder / "unicode_indexer.json");
  if (!indexer) return pubcore::fail(indexer.error());

  std::unique_ptr<Engine> engine(new Engine());
  engine->folder_ = folder;
  engine->indexer_ = std::move(*indexer);
  try {
    engine->sessions_ = std::make_unique<Sessions>();
  } catch (const std::exception& e) {
    return pubcore::fail(e.what());
  }
  struct Model {
    const char* file;
    Ort::Session* session;
  };
  // These pointers stay valid through the loop because the Sessions object sits on the heap and is
  // not replaced.
  const Model models[] = {{"duration_predictor.onnx", &engine->sessions_->duration_predictor},
                          {"text_encoder.onnx", &engine->sessions_->text_encoder},
                          {"vector_estimator.onnx", &engine->sessions_->vector_estimator},
                          {"vocoder.onnx", &engine->sessions_->vocoder}};
  for (const auto& m : models) {
    // The optional lets the options be built in their own try block, so an error there is not
    // reported under a model's file name.
    std::optional<Ort::SessionOptions> options;
    try {
      options.emplace();
    } catch (const std::exception& e) {
      return pubcore::fail(e.what());
    }
    try {
      *m.session = Ort::Session(ort_env(), (folder / m.file).c_str(), *options);
    } catch (const std::exception& e) {
      return pubcore::fail(fmt::format("{}: {}", m.file, e.what()));
    }
  }

  engine->sample_rate_ = config->sample_rate;
  engine->base_chunk_size_ = config->base_chunk_size;
  engine->chunk_compress_factor_ = config->chunk_compress_factor;
  engine->latent_dim_ = config->latent_dim;
  // infer_one multiplies the same pairs without a check and divides by the first product, so
  // overflow and a zero frame size are ruled out here. The product itself is thrown away.
  std::uint64_t product = 0;
  if (config->base_chunk_size == 0 || config->chunk_compress_factor == 0 ||
      __builtin_mul_overflow(config->base_chunk_size, config->chunk_compress_factor, &product) ||
      __builtin_mul_overflow(config->latent_dim, config->chunk_compress_factor, &product))
    return pubcore::fail(fmt::format(
        "{}: base_chunk_size {} and chunk_compress_factor {} do not give a usable frame size (latent_dim {})",
        (folder / "tts.json").string(), config->base_chunk_size, config->chunk_compress_factor, config->latent_dim));
  return engine;
}

// Runs one chunk through all four models. The local vectors and the cached style are lent to the
// runtime by pointer, so they must stay in place until the last run that uses them.
Result<std::vector<float>> Engine::infer_one(std::string_view chunk, std::string_view tag,
                                             const std::string& style_name, float speed) {
  try {
    auto prepared = preprocess_text(chunk, tag);
    if (!prepared) return pubcore::fail(prepared.error());
    const std::u32string code_points = to_u32(*prepared);
    std::vector<std::int64_t> ids;
    ids.reserve(code_points.size());
    // The table is indexed by code point, so 'A' reads entry 65. A code point past its end becomes
    // -1.
    for (char32_t c : code_points) ids.push_back(c < indexer_.size() ? indexer_[c] : -1);
    if (ids.empty()) return std::vector<float>{};

    auto found = style(style_name);
    if (!found) return pubcore::fail(found.error());
    const Style& st = **found;

    const auto n = static_cast<std::int64_t>(ids.size());
    // All ones, because the batch holds a single text and has no padding to hide.
    const std::vector<float> text_mask(ids.size(), 1.0f);
    const StageInput ids_in{"text_ids", &ids, {1, n}};
    const StageInput mask_in{"text_mask", &text_mask, {1, 1, n}};
    const StageInput ttl_in{"style_ttl", &st.ttl.values, shape_of(st.ttl.dims)};
    Runner run(sessions_->memory, inference_time_);

    auto predicted = run(sessions_->duration_predictor, "duration_predictor",
                         {ids_in, {"style_dp", &st.dp.values, shape_of(st.dp.dims)}, mask_in}, "duration");
    if (!predicted) return pubcore::fail(predicted.error());
    if (predicted->values.empty()) return pubcore::fail("duration output is empty");
    // A higher speed shortens the speech: a predicted 3.0 s at speed 1.5 becomes 2.0 s.
    const float duration = predicted->values[0] / speed;
    // Written as a negation so that NaN is caught too. A speed of zero gives infinity or NaN and a
    // negative one flips the sign; a result that is not a positive finite number yields no
    // samples.
    if (!(duration > 0.0f) || std::isinf(duration)) return std::vector<float>{};

    auto text_emb = run(sessions_->text_encoder, "text_encoder", {ids_in, ttl_in, mask_in}, "text_emb");
    if (!text_emb) return pubcore::fail(text_emb.error());

    // Sizes.
    const std::uint64_t frame = base_chunk_size_ * chunk_compress_factor_;
    const float w_float = duration * static_cast<float>(sample_rate_);
    // Converting a float beyond the integer's range is undefined, so huge and infinite values are
    // pinned to the maximum, which the next check refuses.
    const std::uint64_t wanted = w_float >= 18446744073709551615.0f ? std::numeric_limits<std::uint64_t>::max()
                                                                    : static_cast<std::uint64_t>(w_float);
    if (wanted > kMaxSamples)
      return pubcore::fail(
          fmt::format("predicted duration too long: {} samples, at most {} in one call", wanted, kMaxSamples));
    // Rounds up to whole frames: with a frame of 3000, 10000 samples need 12999 / 3000 = 4. A
    // duration under one sample still gets one frame, so no shape has a zero length.
    const std::uint64_t latent_len = std::max<std::uint64_t>(1, (wanted + frame - 1) / frame);
    const std::uint64_t channels = latent_dim_ * chunk_compress_factor_;
    // Checked before the allocation below, which would otherwise follow whatever the model
    // predicted. The bound also makes both sizes fit the signed shape values.
    std::uint64_t latent_count = 0;
    if (__builtin_mul_overflow(latent_len, channels, &latent_count) || latent_count > kMaxLatentValues)
      return pubcore::fail(fmt::format("predicted duration too long: a latent of {} x {} values, at most {}", channels,
                                       latent_len, kMaxLatentValues));
    const auto L = static_cast<std::int64_t>(latent_len);
    const auto C = static_cast<std::int64_t>(channels);

    // Noise, refined in eight steps.
    std::vector<float> latent(latent_count);
    Rng rng = Rng::seeded();
    for (auto& v : latent) v = rng.gaussian();
    const std::vector<float> latent_mask(latent_len, 1.0f);
    const std::vector<float> total_step{static_cast<float>(kSteps)};
    // Only the latent and the step number change between rounds. The step runs from 0 to 7 while
    // total_step stays 8.
    for (int k = 0; k < kSteps; ++k) {
      const std::vector<float> current_step{static_cast<float>(k)};
      auto denoised = run(sessions_->vector_estimator, "vector_estimator",
                          {{"noisy_latent", &latent, {1, C, L}},
                           {"text_emb", &text_emb->values, text_emb->shape},
                           ttl_in,
                           {"latent_mask", &latent_mask, {1, 1, L}},
                           mask_in,
                           {"current_step", &current_step, {1}},
                           {"total_step", &total_step, {1}}},
                          "denoised_latent");
      if (!denoised) return pubcore::fail(denoised.error());
      // The next step reads it as [1, C, L] again; a count that does not fit fails there.
      latent = std::move(denoised->values);
    }

    auto wav = run(sessions_->vocoder, "vocoder", {{"latent", &latent, {1, C, L}}}, "wav_tts");
    if (!wav) return pubcore::fail(wav.error());
    // Cuts off what whole frames added beyond the wanted length: 12000 samples for a wanted 10000
    // become 10000. Shorter output is left as it is, not padded.
    wav->values.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wav->values.size(), wanted)));
    return std::move(wav->values);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come first to give this clearer
    // text.
    return pubcore::fail("out of memory while synthesising speech");
  } catch (const std::exception& e) {
    return pubcore::fail(e.what());
  }
}

#else  // no ONNX Runtime in this build

// Still defined, because the unique_ptr member needs a complete type when the engine is destroyed.
struct Engine::Sessions {};

Result<std::unique_ptr<Engine>> Engine::load(const std::filesystem::path&) {
  return pubcore::fail("the speech engine is not available: this build has no ONNX Runtime");
}

Result<std::vector<float>> Engine::infer_one(std::string_view, std::string_view, const std::string&, float) {
  return pubcore::fail("the speech engine is not available: this build has no ONNX Runtime");
}

#endif

// Defined here and not in the header, where Sessions is only declared and its unique_ptr could not
// be destroyed.
Engine::Engine() = default;
Engine::~Engine() = default;

// Returns a cached style, or reads `name` from the voice folder and flattens both parts. Failures
// are not cached, so the next call reads the file again. The pointer survives later insertions
// because map nodes do not move.
Result<const Style*> Engine::style(const std::string& name) {
  if (auto it = styles_.find(name); it != styles_.end()) return &it->second;
  auto raw = read_style(folder_ / name);
  if (!raw) return pubcore::fail(raw.error());
  auto ttl = flatten(raw->style_ttl);
  if (!ttl) return pubcore::fail(ttl.error());
  auto dp = flatten(raw->style_dp);
  if (!dp) return pubcore::fail(dp.error());
  auto [it, inserted] = styles_.emplace(name, Style{std::move(*ttl), std::move(*dp)});
  return &it->second;
}

Result<std::vector<float>> Engine::synthesize(std::string_view text, std::string_view tag,
                                              const std::string& style_name, float speed,
                                              const std::function<bool()>& stop) {
  try {
    // Counts code points, not bytes, and refuses a long text before any model runs.
    const std::size_t chars = to_u32(text).size();
    if (chars > kMaxTextChars)
      return pubcore::fail(fmt::format("text too long: {} characters, at most {} in one call", chars, kMaxTextChars));
    const std::size_t max_chars = (tag == "ko" || tag == "ja") ? 120 : 300;
    // At 44100 Hz this is 13230 zero samples.
    const auto pause = static_cast<std::size_t>(static_cast<float>(sample_rate_) * 0.3f);
    std::vector<float> samples;
    bool any = false;
    for (const auto& chunk : chunk_text(text, max_chars)) {
      // An empty `stop` is skipped. Stopping discards the samples made so far.
      if (stop && stop()) return pubcore::fail("synthesis stopped: the program is exiting");
      auto part = infer_one(chunk, tag, style_name, speed);
      if (!part) return pubcore::fail(part.error());
      // A silent chunk adds no pause either, so pauses stand only between two chunks that gave
      // sound.
      if (part->empty()) continue;
      // infer_one limits a single chunk; this limits the whole. The pause counts too: 100000
      // samples, a pause of 13230 and a part of 50000 make 163230, checked before the buffer
      // grows.
      const std::uint64_t next = samples.size() + (any ? pause : 0) + part->size();
      if (next > kMaxSamples)
        return pubcore::fail(
            fmt::format("predicted duration too long: {} samples, at most {} in one call", next, kMaxSamples));
      if (any) samples.resize(samples.size() + pause, 0.0f);
      samples.insert(samples.end(), part->begin(), part->end());
      any = true;
    }
    return samples;
  } catch (const std::bad_alloc&) {
    return pubcore::fail("out of memory while synthesising speech");
  } catch (const std::exception& e) {
    return pubcore::fail(e.what());
  }
}

}  // namespace app_lib::supertonic
