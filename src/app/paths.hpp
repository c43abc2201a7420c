// Stand-ins for the library folder helpers that the epub scheme and the annotation commands
// need (library folder, plain library names, sidecar paths). They live in their own namespace
// so that they never collide with the library module's versions; call sites switch to those
// once the library module is in place.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace app_lib::interim {

struct SidecarPaths {
  std::filesystem::path meta;    // ".meta.json"
  std::filesystem::path cover;   // ".cover"
  std::filesystem::path annots;  // ".annots.json"
};

// The library folder inside the local data folder, created when missing.
Result<std::filesystem::path> books_dir(Platform& platform);
// A library file name: ends with ".epub", is no sidecar name, holds no separator and no NUL.
bool is_plain_name(std::string_view name);
SidecarPaths sidecar_paths(const std::filesystem::path& book);

}  // namespace app_lib::interim
