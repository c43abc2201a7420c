// Reading a voice folder's JSON files: the configuration, the token table and voice styles.
// Strict: a missing, repeated or mistyped key is an error text; unknown keys are ignored.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "supertonic/engine.hpp"

namespace app_lib::supertonic {

struct RawConfig {
  std::uint32_t sample_rate = 0;
  std::uint64_t base_chunk_size = 0;
  std::uint64_t chunk_compress_factor = 0;
  std::uint64_t latent_dim = 0;
};

struct RawStyle {
  RawStyleComponent style_ttl;
  RawStyleComponent style_dp;
};

// Each fails with "{path}: {reason}".
Result<RawConfig> read_config(const std::filesystem::path& path);
Result<std::vector<std::int64_t>> read_indexer(const std::filesystem::path& path);
Result<RawStyle> read_style(const std::filesystem::path& path);

}  // namespace app_lib::supertonic
