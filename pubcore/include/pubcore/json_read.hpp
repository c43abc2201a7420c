// The one way JSON from outside the program is read: Readium and LPF packages, sidecars, voice
// files and the page's messages. The nesting depth is checked while the value is being built, so a
// hostile document never becomes a deep tree, and every later walk over a value read here (copies,
// comparisons, dump(), the readers' own recursion) stays within the bound.
#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pubcore/result.hpp"

namespace pubcore::json_read {

using json = nlohmann::json;

// Deepest nesting of arrays and objects accepted. Honest manifests, publication files, sidecars,
// voice styles and page messages stay under ten levels.
inline constexpr int kMaxDepth = 64;
// Most memory a value may take, counted as it is built: a few MiB of "[{},{},..." would otherwise
// cost gigabytes. The largest honest document (a manifest at the readers' 100,000-item cap) takes
// about half of it.
inline constexpr std::size_t kMaxBytes = 64u << 20;

// An extra check told of each object's start, each key (with its text) and each object's end;
// it refuses the document by throwing std::runtime_error, whose text becomes the error.
using Check = std::function<void(json::parse_event_t event, std::string_view key)>;

// The value, or one error text: the JSON reader's own, "JSON nested deeper than 64 levels",
// "JSON value needs more than 64 MiB", or the check's.
Result<json> parse(std::string_view text, const Check& check = {});

}  // namespace pubcore::json_read
