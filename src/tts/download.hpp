// One voice file over HTTP(S): streamed to disk in pieces of at most 64 KiB while its SHA-256 is
// computed, cut off once it passes its catalogue size, and checked against its digest.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "pubcore/result.hpp"
#include "tts/voices.hpp"

namespace app_lib::tts {

// Downloads `file.url` into `dest` (replaced); `on_piece` is called after each piece is written.
Result<void> download_file(const CatalogFile& file, const std::filesystem::path& dest,
                           const std::function<void(std::size_t)>& on_piece);

}  // namespace app_lib::tts
