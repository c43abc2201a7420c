// The publication manifest and the position list: the two JSON documents every reader hands to
// the page. Keys come out byte-wise sorted because `json` keeps objects in a std::map.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "pubcore/epub.hpp"

namespace pubcore::epub {

namespace {

constexpr const char* kContext = "https://readium.org/webpub-manifest/context.jsonld";

// One position per 1,024 bytes, so the list grows with the sizes the archive *declares*. A tiny
// hostile zip may declare gigabytes per entry; without a ceiling the list would be built from
// those numbers alone. No honest book comes near 100,000 positions (about 100 MiB of reading-order
// text; a long novel has a few thousand), so beyond that every further resource keeps only its one
// guaranteed position. The list therefore holds at most max(items, 100,000) positions.
constexpr std::uint64_t kMaxPositions = 100'000;

std::uint64_t positions_for(std::uint64_t size) { return size >= 2048 ? size / 1024 : 1; }

}  // namespace

json manifest_json(std::string title, std::string language, std::string identifier, std::string profile,
                   json reading_order, json resources, std::optional<json> toc) {
  json manifest = json::object();
  manifest["@context"] = kContext;
  manifest["metadata"] = json{{"title", std::move(title)},
                              {"language", std::move(language)},
                              {"identifier", std::move(identifier)},
                              {"conformsTo", std::move(profile)}};
  manifest["links"] = json::array({
      json{{"href", "manifest.json"}, {"rel", "self"}, {"type", "application/webpub+json"}},
      json{{"href", "positions.json"},
           {"rel", "http://readium.org/position-list"},
           {"type", "application/vnd.readium.position-list+json"}},
  });
  manifest["readingOrder"] = std::move(reading_order);
  manifest["resources"] = std::move(resources);
  if (toc) manifest["toc"] = std::move(*toc);
  return manifest;
}

json synth_positions(const json& reading_order, const SizeOf& size_of) {
  json list = json::array();
  if (!reading_order.is_array() || reading_order.empty()) return json{{"positions", list}, {"total", 0}};

  // Positions per item, with the extras (beyond the one each item always gets) drawn from a
  // shared budget in reading order.
  const std::uint64_t items = reading_order.size();
  std::uint64_t budget = items < kMaxPositions ? kMaxPositions - items : 0;
  std::vector<std::uint64_t> counts;
  counts.reserve(items);
  std::uint64_t total = 0;
  for (const auto& item : reading_order) {
    std::string href;
    if (item.is_object()) {
      auto it = item.find("href");
      if (it != item.end() && it->is_string()) href = it->get<std::string>();
    }
    const std::uint64_t extra = std::min(positions_for(size_of(zip_entry_path(href))) - 1, budget);
    budget -= extra;
    counts.push_back(1 + extra);
    total += 1 + extra;
  }

  auto field = [](const json& item, const char* key) -> json {
    if (!item.is_object()) return nullptr;
    auto it = item.find(key);
    return it == item.end() ? json(nullptr) : *it;
  };

  std::uint64_t g = 0;
  for (std::size_t n = 0; n < items; ++n) {
    const json& item = reading_order[n];
    const json href = field(item, "href");
    const json type = field(item, "type");
    const std::uint64_t p = counts[n];
    for (std::uint64_t i = 0; i < p; ++i) {
      list.push_back(json{{"href", href},
                          {"locations",
                           {{"position", g + 1},
                            {"progression", static_cast<double>(i) / static_cast<double>(p)},
                            {"totalProgression", static_cast<double>(g) / static_cast<double>(total)}}},
                          {"type", type}});
      ++g;
    }
  }
  return json{{"positions", std::move(list)}, {"total", total}};
}

SizeOf zip_sizes(const zip::Archive& archive) {
  return [&archive](const std::string& path) -> std::uint64_t {
    const zip::Entry* entry = archive.find(path);
    // An entry the reader could never open (traditional zip encryption) counts as missing.
    if (entry == nullptr || (entry->flags & 0x1) != 0) return 0;
    return entry->uncompressed_size;
  };
}

SizeOf generated_lengths(const std::unordered_map<std::string, Bytes>& generated) {
  return [&generated](const std::string& path) -> std::uint64_t {
    auto it = generated.find(path);
    return it == generated.end() ? 0 : it->second.size();
  };
}

}  // namespace pubcore::epub
