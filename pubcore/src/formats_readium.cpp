// Zip containers that already carry a JSON manifest: Readium Web Publication packages (served
// with their own manifest, only the self and position-list links rewritten) and W3C audiobooks
// packaged as LPF (converted to a publication manifest with the audiobook profile).

#include <charconv>
#include <string>

#include "formats_internal.hpp"
#include "pubcore/formats.hpp"
#include "pubcore/json_read.hpp"

namespace pubcore::formats {

namespace {

constexpr const char* kSelfRel = "self";
constexpr const char* kPositionsRel = "http://readium.org/position-list";

// Replaces the package's own self link, which rwpm_package filters out before it appends this one.
// The href is relative, so it resolves against wherever the manifest is served.
json self_link() { return json{{"href", "manifest.json"}, {"rel", kSelfRel}, {"type", "application/webpub+json"}}; }

json positions_link() {
  return json{
      {"href", "positions.json"}, {"rel", kPositionsRel}, {"type", "application/vnd.readium.position-list+json"}};
}

// Goes through read_struct, so an entry that declares more than the structure limit is refused
// before any JSON is parsed. The parser gets a view into `bytes`, which has to stay alive until
// parse returns.
Result<json> parse_json_entry(zip::Archive& archive, const std::string& name) {
  auto bytes = epub::read_struct(archive, name);
  if (!bytes) return fail(bytes.error());
  auto parsed = json_read::parse({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!parsed) return fail(name + " 파싱 실패: " + parsed.error());
  return parsed;
}

// Decides whether byte-based positions make sense: one item that is not an object, lacks a string
// type or is not HTML turns them off for the whole book. An empty list gives true, so the caller
// rejects that case first.
bool all_html(const json& reading_order) {
  for (const auto& item : reading_order) {
    if (!item.is_object()) return false;
    auto t = item.find("type");
    if (t == item.end() || !t->is_string()) return false;
    // The essence is lower-cased and has no parameters, so "Application/XHTML+XML; charset=utf-8"
    // is matched by the "html" inside "application/xhtml+xml".
    if (epub::media_type_essence(t->get_ref<const std::string&>()).find("html") == std::string::npos) return false;
  }
  return true;
}

// The time part of an ISO 8601 duration ("PT1H30M", "PT0.5S") in seconds, or nothing.
std::optional<double> parse_duration(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  // Date parts are not supported: "P1DT2H" fails here because its second character is not T.
  if (s.size() < 2 || !((s[0] == 'P' && s[1] == 'T') || (s[0] == 'p' && s[1] == 't'))) return std::nullopt;
  double sum = 0;
  // Digits collect here until a unit letter closes them. For "PT1H30M", "1" with H adds 3600 and
  // "30" with M adds 1800, giving 5400 seconds.
  std::string pending;
  for (std::size_t i = 2; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || c == '.') {
      pending.push_back(c);
      continue;
    }
    double unit;
    switch (c) {
      case 'H':
      case 'h':
        unit = 3600;
        break;
      case 'M':
      case 'm':
        unit = 60;
        break;
      case 'S':
      case 's':
        unit = 1;
        break;
      default:
        return std::nullopt;
    }
    // A unit with no number before it, as in "PTM", or a number with two points, as in "1.2.3",
    // rejects the whole value instead of giving a partial sum.
    if (pending.empty() || pending.find('.') != pending.rfind('.')) return std::nullopt;
    if (pending == ".") return std::nullopt;
    // Always a decimal point, whatever locale the program runs under.
    double n = 0;
    auto [end, ec] = std::from_chars(pending.data(), pending.data() + pending.size(), n, std::chars_format::fixed);
    // The conversion must use up every collected character, and a number out of range for a double
    // also ends as no duration.
    if (ec != std::errc() || end != pending.data() + pending.size()) return std::nullopt;
    sum += n * unit;
    pending.clear();
  }
  return sum;
}

// Converts entries in order and silently skips those w3c_link cannot use; a value that is not an
// array counts as an empty list. `what` only labels the error message.
Result<json> map_links(const json& items, std::string_view what) {
  json out = json::array();
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    // The limit counts links kept so far, and the test runs before the next entry is converted, so
    // once the list is full any further entry fails, even one that would have been skipped.
    if (out.size() == epub::kMaxItems) return fail(epub::too_many(what));
    if (auto link = w3c_link(item)) out.push_back(std::move(*link));
  }
  return out;
}

}  // namespace

// Accepts a plain string, an object with a string "value", or an array of either, where the first
// entry that yields a name wins: [{"language":"en"},{"value":"A"}] gives "A". Recursion into
// nested arrays is bounded by the depth limit of json_read::parse.
std::optional<std::string> w3c_name(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    for (const auto& item : value) {
      if (auto name = w3c_name(item)) return name;
    }
    return std::nullopt;
  }
  if (value.is_object()) {
    auto v = value.find("value");
    if (v != value.end() && v->is_string()) return v->get<std::string>();
  }
  return std::nullopt;
}

// Only a usable address is essential: a bare string or an object with a string "url". Title and
// duration are left out when they cannot be read, and the link survives without them.
std::optional<json> w3c_link(const json& value) {
  if (value.is_string()) {
    const auto& href = value.get_ref<const std::string&>();
    return json{{"href", href}, {"type", std::string(epub::mime_for(href))}};
  }
  if (!value.is_object()) return std::nullopt;
  auto url = value.find("url");
  if (url == value.end() || !url->is_string()) return std::nullopt;
  const auto& href = url->get_ref<const std::string&>();
  json link{{"href", href}};
  auto format = value.find("encodingFormat");
  // A declared encodingFormat wins; the file extension is consulted only when there is none or it
  // is not a string.
  link["type"] =
      (format != value.end() && format->is_string()) ? format->get<std::string>() : std::string(epub::mime_for(href));
  if (auto name = value.find("name"); name != value.end()) {
    if (auto title = w3c_name(*name)) link["title"] = *title;
  }
  if (auto d = value.find("duration"); d != value.end()) {
    if (auto seconds = parse_duration(*d)) link["duration"] = *seconds;
  }
  return link;
}

json audio_reading_order(const std::vector<std::string>& paths) {
  json out = json::array();
  for (const auto& p : paths) out.push_back(json{{"href", p}, {"type", std::string(epub::mime_for(p))}});
  return out;
}

// Linear search keeps first-seen order without a second container; a repeated text leaves the list
// unchanged.
void push_unique(std::vector<std::string>& list, const std::string& text) {
  for (const auto& item : list) {
    if (item == text) return;
  }
  list.push_back(text);
}

// Edits the packaged manifest in place, so keys this code does not know pass through untouched.
// The links are settled first, then the reading order is checked and positions are derived from
// it.
Result<epub::Book> rwpm_package(zip::Archive& archive, const std::string& path) {
  auto parsed = parse_json_entry(archive, "manifest.json");
  if (!parsed) return fail(parsed.error());
  json manifest = std::move(*parsed);
  if (manifest.is_null()) return fail("readingOrder 비어 있음");
  // The links are rewritten in place, which needs an object; any other top level is no manifest.
  if (!manifest.is_object()) return fail("manifest.json 파싱 실패: 최상위 값이 객체가 아님");

  json links = json::array();
  if (auto it = manifest.find("links"); it != manifest.end() && it->is_array()) {
    // Checked on the incoming array before copying, so the two links appended below do not count
    // towards the limit.
    if (it->size() > epub::kMaxItems) return fail(epub::too_many("links 항목"));
    for (const auto& item : *it) {
      if (item.is_object()) {
        auto rel = item.find("rel");
        // Only a rel that is a plain string is compared; a link whose rel is an array is kept as
        // it stands.
        if (rel != item.end() && rel->is_string() && (*rel == kSelfRel || *rel == kPositionsRel)) continue;
      }
      links.push_back(item);
    }
  }
  links.push_back(self_link());
  links.push_back(positions_link());
  manifest["links"] = std::move(links);

  auto order = manifest.find("readingOrder");
  if (order == manifest.end() || !order->is_array() || order->empty()) return fail("readingOrder 비어 있음");
  if (order->size() > epub::kMaxItems) return fail(epub::too_many("readingOrder 항목"));
  // `order` points into `manifest`, so positions have to be computed before the manifest is moved
  // into the book. A mixed or non-HTML reading order gets an empty list.
  epub::PositionList positions =
      all_html(*order) ? epub::synth_positions(*order, epub::zip_sizes(archive)) : epub::PositionList{};

  epub::Book book{epub::Source::Zip(path), std::move(manifest), std::move(positions), {}, {}, {}};
  return book;
}

Result<epub::Book> lpf_package(zip::Archive& archive, const std::string& path) {
  auto parsed = parse_json_entry(archive, "publication.json");
  if (!parsed) return fail(parsed.error());
  const json& pub = *parsed;
  // A publication that is JSON but not an object has no reading order to offer.
  if (!pub.is_object()) return fail("LPF readingOrder 비어 있음");

  std::string title = "Audiobook";
  if (auto name = pub.find("name"); name != pub.end()) {
    if (auto t = w3c_name(*name)) title = *t;
  }
  json reading_order = json::array();
  if (auto it = pub.find("readingOrder"); it != pub.end()) {
    auto mapped = map_links(*it, "readingOrder 항목");
    if (!mapped) return fail(mapped.error());
    reading_order = std::move(*mapped);
  }
  // Tested after mapping, so a reading order whose entries were all unusable fails just like a
  // missing one.
  if (reading_order.empty()) return fail("LPF readingOrder 비어 있음");

  json resources = json::array();
  auto listed = pub.find("resources");
  // The fallback to "links" depends on the "resources" key being absent; a "resources" value that
  // is present but not an array yields an empty list instead.
  if (listed == pub.end()) listed = pub.find("links");
  if (listed != pub.end()) {
    auto mapped = map_links(*listed, "resources 항목");
    if (!mapped) return fail(mapped.error());
    resources = std::move(*mapped);
  }
  auto id = pub.find("id");
  // Without a string id, the archive's path serves as identifier, so the same book moved elsewhere
  // gets a different one.
  std::string identifier = (id != pub.end() && id->is_string()) ? id->get<std::string>() : path;
  auto lang = pub.find("inLanguage");
  // "und" is the standard language tag for an undetermined language.
  std::string language = (lang != pub.end() && lang->is_string()) ? lang->get<std::string>() : "und";

  json manifest =
      epub::manifest_json(title, language, identifier, "https://readium.org/webpub-manifest/profiles/audiobook",
                          std::move(reading_order), std::move(resources), std::nullopt);
  epub::Book book{epub::Source::Zip(path), std::move(manifest), {}, {}, {}, {}};
  return book;
}

}  // namespace pubcore::formats
