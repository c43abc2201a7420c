// Pieces the format readers share among their source files (and their tests): W3C value
// helpers, the first-seen list, the DAISY 3 contents remapping and the DTBook serializer.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pubcore/formats.hpp"

namespace pubcore::formats {

// Readium packages and W3C audiobooks
std::optional<std::string> w3c_name(const json& value);
std::optional<json> w3c_link(const json& value);
void push_unique(std::vector<std::string>& list, const std::string& text);

// DAISY 3 and DTBook
// Points table-of-contents links at SMIL files or DTBook documents to the converted documents.
// `smil_cache` maps SMIL entry paths to their text; `converted` maps DTBook paths to converted paths.
json remap_daisy3_toc(const json& toc, zip::Archive& archive, std::map<std::string, std::string>& smil_cache,
                      const std::map<std::string, std::string>& converted);
void ser_dtbook(const xml::Node& node, std::string& out, int depth);
std::string xml_escape(std::string_view text);

}  // namespace pubcore::formats
