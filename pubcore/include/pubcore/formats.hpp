// Format recognition, the one entry point that turns any supported publication file into an
// open book, and the readers for Readium packages, W3C LPF audiobooks, DAISY 2.02 and DAISY 3.
#pragma once
#include <map>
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
std::optional<std::string> w3c_name(const json& value);
std::optional<json> w3c_link(const json& value);
json audio_reading_order(const std::vector<std::string>& paths);
void push_unique(std::vector<std::string>& list, const std::string& text);

// DAISY 2.02
Result<epub::Book> daisy202(zip::Archive& archive, const std::string& path, const std::string& ncc_name);
std::pair<std::optional<std::string>, std::vector<std::string>> smil_targets(
    std::string_view smil_text, std::string_view smil_dir, std::optional<std::string_view> fragment);

// DAISY 3 and DTBook
Result<epub::Book> daisy3(zip::Archive& archive, const std::string& path, const std::string& package_name);
// Points table-of-contents links at SMIL files or DTBook documents to the converted documents.
// `smil_cache` maps SMIL entry paths to their text; `converted` maps DTBook paths to converted paths.
json remap_daisy3_toc(const json& toc, zip::Archive& archive, std::map<std::string, std::string>& smil_cache,
                      const std::map<std::string, std::string>& converted);
Result<std::string> dtbook_to_xhtml(std::string_view dtbook, std::string_view title);
void ser_dtbook(const xml::Node& node, std::string& out, int depth);
std::string xml_escape(std::string_view text);

}  // namespace pubcore::formats
