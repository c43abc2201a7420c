// Synthesis of a 2,000-character text with the tiny stand-in voice (tools/make_tiny_voice.py),
// measuring the engine's own work outside ONNX Runtime's session runs (text preparation, tensors,
// noise, joining, WAV writing) against the length of the audio produced. The goal is under 1 %
// of the audio's length, so that next to the real model's inference the engine's cost vanishes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "supertonic/engine.hpp"
#include "tts/tts.hpp"

namespace fs = std::filesystem;
using app_lib::supertonic::Engine;

namespace {

// The tiny voice speaks (digit sum) x style_dp seconds per chunk; these texts carry about one
// digit unit per three characters, so 0.2 s per unit gives speech at roughly 15 characters a second.
std::string text_of(const std::string& sentence) {
  std::string text;
  while (text.size() < 2000) text += sentence;
  return text.substr(0, 2000);
}

// The scratch folder of the tiny voice, removed at exit.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("tarvo-bench-tts-" + std::to_string(::getpid()));
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Engine* engine() {
  static Scratch scratch;
  static std::unique_ptr<Engine> loaded = [] {
    const fs::path& dir = scratch.dir;
    const char* src = std::getenv("TARVO_SOURCE_DIR");
    const std::string root = src ? src : fs::path(__FILE__).parent_path().parent_path().string();
    const std::string cmd = "/usr/bin/python3 '" + root + "/tools/make_tiny_voice.py' '" + dir.string() +
                            "' --style-dp 0.2 --sample-rate 44100";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "could not make the tiny voice: %s\n", cmd.c_str());
      std::exit(1);
    }
    auto e = Engine::load(dir);
    if (!e) {
      std::fprintf(stderr, "%s\n", e.error().c_str());
      std::exit(1);
    }
    return std::move(*e);
  }();
  return loaded.get();
}

void synthesize(benchmark::State& state, const std::string& text, const char* tag) {
  Engine& e = *engine();
  double outside_s = 0, audio_s = 0, ort_s = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto ort_before = e.inference_time();
    auto samples = e.synthesize(text, tag, "F1.json", 1.0f);
    if (!samples) {
      state.SkipWithError(samples.error().c_str());
      return;
    }
    auto wav = app_lib::tts::wav_bytes(*samples, e.sample_rate());
    benchmark::DoNotOptimize(wav.data());
    const std::chrono::duration<double> all = std::chrono::steady_clock::now() - start;
    const std::chrono::duration<double> ort = e.inference_time() - ort_before;
    outside_s += all.count() - ort.count();
    ort_s += ort.count();
    audio_s += static_cast<double>(samples->size()) / e.sample_rate();
  }
  state.counters["audio_s"] = benchmark::Counter(audio_s, benchmark::Counter::kAvgIterations);
  state.counters["ort_s"] = benchmark::Counter(ort_s, benchmark::Counter::kAvgIterations);
  state.counters["outside_s"] = benchmark::Counter(outside_s, benchmark::Counter::kAvgIterations);
  // The ratio the goal is about: engine time outside the runtime per second of audio (goal < 1 %).
  state.counters["outside_pct_of_audio"] = audio_s > 0 ? 100.0 * outside_s / audio_s : 0.0;
}

}  // namespace

static void BM_Synthesize2000_en(benchmark::State& state) {
  synthesize(state, text_of("Chapter 12 of the book: the reader turns 3 pages, "), "en");
}
BENCHMARK(BM_Synthesize2000_en)->Unit(benchmark::kMillisecond);

static void BM_Synthesize2000_ko(benchmark::State& state) {
  synthesize(state, text_of("제 12 장에서 독자는 3 쪽을 넘기고, 잠시 쉽니다. "), "ko");
}
BENCHMARK(BM_Synthesize2000_ko)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
