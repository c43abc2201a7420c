// The publication manifest and the position list: the two JSON documents every reader hands to
// the page. The manifest's keys come out byte-wise sorted because `json` keeps objects in a
// std::map; the position list is written by hand in that same order.
#include <algorithm>
#include <charconv>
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

// The bytes of one position around its href and type, numbers at their longest.
constexpr std::uint64_t kPositionFrame = 130;
constexpr std::uint64_t kReserveCap = 64u << 20;

const json* field(const json& item, const char* key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  return it == item.end() ? nullptr : &*it;
}

// A value as the served JSON writes it (null when absent), invalid UTF-8 replaced as there.
std::string json_text_of(const json* value) {
  return value == nullptr ? "null" : value->dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// nlohmann's own shortest round-trip form (0.0, 0.25, 1e-05), so that the text is byte for byte
// what a JSON tree of the same list would dump.
void append_number(std::string& out, double d) {
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, end);
}

// Nested links a Readium link may carry; each is checked like the link itself.
constexpr const char* kNestedLinks[] = {"alternate", "children"};
// Nesting deeper than this is not followed: the link is treated as leading out.
constexpr int kMaxLinkDepth = 32;

bool link_inside(const json& link, int depth) {
  if (!link.is_object()) return true;
  if (depth > kMaxLinkDepth) return false;
  if (const json* href = field(link, "href");
      href != nullptr && href->is_string() && !is_inside_publication(href->get_ref<const std::string&>()))
    return false;
  for (const char* key : kNestedLinks)
    if (const json* nested = field(link, key); nested != nullptr && nested->is_array())
      for (const json& child : *nested)
        if (!link_inside(child, depth + 1)) return false;
  return true;
}

void normalise_types(json& link, int depth) {
  if (!link.is_object() || depth > kMaxLinkDepth) return;
  if (auto type = link.find("type"); type != link.end() && type->is_string())
    *type = normal_media_type(type->get_ref<const std::string&>());
  for (const char* key : kNestedLinks)
    if (auto nested = link.find(key); nested != link.end() && nested->is_array())
      for (json& child : *nested) normalise_types(child, depth + 1);
}

// The list's entries that stay inside, types normalised; a line in `dropped` for each other one.
void keep_inside(json& list, std::string_view what, std::vector<std::string>& dropped) {
  if (!list.is_array()) return;
  json kept = json::array();
  for (json& link : list) {
    if (!link_inside(link, 0)) {
      const json* href = field(link, "href");
      dropped.push_back(std::string(what) + "에서 뺌 (책 밖을 가리키는 주소): " + json_text_of(href));
      continue;
    }
    normalise_types(link, 0);
    kept.push_back(std::move(link));
  }
  list = std::move(kept);
}

}  // namespace

Result<Book> kept_inside_publication(Book book) {
  if (!book.manifest.is_object()) return book;
  auto order = book.manifest.find("readingOrder");
  const bool had_order = order != book.manifest.end() && order->is_array() && !order->empty();
  if (order != book.manifest.end()) keep_inside(*order, "readingOrder", book.dropped);
  if (auto resources = book.manifest.find("resources"); resources != book.manifest.end())
    keep_inside(*resources, "resources", book.dropped);
  if (had_order && order->empty()) return fail("readingOrder 비어 있음 (모든 항목이 책 밖을 가리킴)");

  std::vector<PositionRun> runs;
  std::uint64_t total = 0;
  for (PositionRun& run : book.positions.runs) {
    const json href = json::parse(run.href, nullptr, false);
    if (href.is_string() && !is_inside_publication(href.get_ref<const std::string&>())) continue;
    if (const json type = json::parse(run.type, nullptr, false); type.is_string())
      run.type = json(normal_media_type(type.get_ref<const std::string&>()))
                     .dump(-1, ' ', false, json::error_handler_t::replace);
    total += run.count;
    runs.push_back(std::move(run));
  }
  book.positions = PositionList{std::move(runs), total};
  return book;
}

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

PositionList synth_positions(const json& reading_order, const SizeOf& size_of) {
  PositionList list;
  if (!reading_order.is_array() || reading_order.empty()) return list;

  // The extras (beyond the one position each item always gets) are drawn from a shared budget in
  // reading order.
  const std::uint64_t items = reading_order.size();
  std::uint64_t budget = items < kMaxPositions ? kMaxPositions - items : 0;
  list.runs.reserve(items);
  for (const auto& item : reading_order) {
    const json* href = field(item, "href");
    const json* type = field(item, "type");
    const std::string path =
        href != nullptr && href->is_string() ? zip_entry_path(href->get_ref<const std::string&>()) : zip_entry_path("");
    const std::uint64_t extra = std::min(positions_for(size_of(path)) - 1, budget);
    budget -= extra;
    list.runs.push_back(PositionRun{json_text_of(href), json_text_of(type), 1 + extra});
    list.total += 1 + extra;
  }
  return list;
}

std::string PositionList::json_text() const {
  // Sized once for an honest book; a hostile one with long hrefs grows past the cap as written.
  std::uint64_t size = 32;
  for (const auto& run : runs) size += run.count * (run.href.size() + run.type.size() + kPositionFrame);
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(size, kReserveCap)));
  out += R"({"positions":[)";
  std::uint64_t g = 0;
  for (const auto& run : runs) {
    for (std::uint64_t i = 0; i < run.count; ++i, ++g) {
      if (g != 0) out += ',';
      out += R"({"href":)";
      out += run.href;
      out += R"(,"locations":{"position":)";
      append_number(out, g + 1);
      out += R"(,"progression":)";
      append_number(out, static_cast<double>(i) / static_cast<double>(run.count));
      out += R"(,"totalProgression":)";
      append_number(out, static_cast<double>(g) / static_cast<double>(total));
      out += R"(},"type":)";
      out += run.type;
      out += '}';
    }
  }
  out += R"(],"total":)";
  append_number(out, total);
  out += '}';
  return out;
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
