// Test support: the tiny stand-in voice made by tools/make_tiny_voice.py (Debian's python3-onnx),
// generated once per set of options per test run, and scratch folders removed afterwards.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "testsupport/temp_dir.hpp"

// Tests that run the engine skip themselves in a build without ONNX Runtime.
#ifndef TARVO_HAVE_ONNXRUNTIME
#define REQUIRE_RUNTIME() GTEST_SKIP() << "built without ONNX Runtime"
#else
#define REQUIRE_RUNTIME() (void)0
#endif

namespace tts_test {

namespace fs = std::filesystem;

// The chunk duration of the tiny voice: (digit sum - characters outside the token table) * 1/16 s.
inline constexpr float kDefaultStyleDp = 0.0625f;
inline constexpr float kDefaultStyleTtl = 0.5f;
// Latent channels of the tiny voice (latent_dim 24 x chunk_compress_factor 6), and samples per frame.
inline constexpr int kChannels = 144;
inline constexpr std::size_t kFrame = 3072;
// The level of the tiny voice's samples for a chunk whose largest digit is `digit`: the eight
// steps pull each latent value by 4.5 * (digit + mean(style_ttl) + 100 * mean(style_ttl)), and the
// vocoder takes the mean over channels times 1/1000. The frame's noise adds its channel mean,
// which has a spread of 1/12 (times 1/1000) for standard Gaussian noise.
inline double sample_level(int digit, double style_ttl = kDefaultStyleTtl) {
  return 4.5 * (digit + 101.0 * style_ttl) * 1e-3;
}
inline constexpr double kNoiseSpread = 1e-3 / 12.0;

using testsupport::TempDir;

inline std::string source_dir() {
  if (const char* env = std::getenv("TARVO_SOURCE_DIR")) return env;
#ifdef TARVO_SOURCE_DIR
  return TARVO_SOURCE_DIR;
#else
  return ".";
#endif
}

// The folder of a generated tiny voice (shared; copy it before changing anything).
inline const fs::path& tiny_voice(const std::string& options = "") {
  static std::mutex mutex;
  static std::map<std::string, fs::path> made;
  static TempDir root;
  std::lock_guard lock(mutex);
  auto it = made.find(options);
  if (it != made.end()) return it->second;
  fs::path out = root.path() / ("voice" + std::to_string(made.size()));
  const std::string command =
      "/usr/bin/python3 '" + source_dir() + "/tools/make_tiny_voice.py' '" + out.string() + "' " + options;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("could not run: " + command);
  return made.emplace(options, out).first->second;
}

inline void copy_voice(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A style file whose components have the given dims and constant values.
inline std::string style_json(float dp_value, float ttl_value = 0.5f) {
  auto component = [](int a, int b, int c, float v) {
    std::string data = "[";
    for (int i = 0; i < a; ++i) {
      data += i ? ",[" : "[";
      for (int j = 0; j < b; ++j) {
        data += j ? ",[" : "[";
        for (int k = 0; k < c; ++k) data += (k ? "," : "") + std::to_string(v);
        data += "]";
      }
      data += "]";
    }
    data += "]";
    return "{\"data\":" + data + ",\"dims\":[" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
           "]}";
  };
  return "{\"style_ttl\":" + component(1, 4, 8, ttl_value) + ",\"style_dp\":" + component(1, 2, 4, dp_value) + "}";
}

}  // namespace tts_test
