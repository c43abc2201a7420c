// The image picker: the user chooses a picture with the native dialog and the page receives it
// as a data URL (for instance to use as a custom cover or background).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/app.hpp"

namespace app_lib {

inline constexpr std::uint64_t kImageLimit = 10485760;  // 10 MiB, inclusive

// Standard Base64 with padding, no line breaks.
std::string base64_encode(const Bytes& bytes);
// "data:{mime};base64,{data}" for the file, or its error text.
Result<json> image_data_url(const std::filesystem::path& path);
// Opens the dialog (blocking) and answers the data URL, or null when cancelled.
Result<json> pick_image(Platform& platform);

}  // namespace app_lib
