// Format recognition, the one entry point that turns any supported publication file into an
// open book, and the readers for Readium packages, W3C LPF audiobooks, DAISY 2.02 and DAISY 3.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pubcore/epub.hpp"

namespace pubcore::formats {

using json = nlohmann::json;

Result<epub::Book> open_any(const std::string& path);

// Readium packages and W3C audiobooks
Result<epub::Book> rwpm_package(zip::Archive& archive, const std::string& path);
Result<epub::Book> lpf_package(zip::Archive& archive, const std::string& path);
json audio_reading_order(const std::vector<std::string>& paths);

// DAISY 2.02
Result<epub::Book> daisy202(zip::Archive& archive, const std::string& path, const std::string& ncc_name);
std::pair<std::optional<std::string>, std::vector<std::string>> smil_targets(std::string_view smil_text,
                                                                             std::string_view smil_dir,
                                                                             std::optional<std::string_view> fragment);

// DAISY 3 and DTBook
Result<epub::Book> daisy3(zip::Archive& archive, const std::string& path, const std::string& package_name);
Result<std::string> dtbook_to_xhtml(std::string_view dtbook, std::string_view title);

}  // namespace pubcore::formats
