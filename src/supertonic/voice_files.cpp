/*
 * Reads a voice folder's JSON files into plain structs. Each public reader passes a conversion
 * function to read_json, which loads the file, parses it strictly and runs the conversion. The
 * helpers report a wrong shape by throwing ReadError, and read_json turns exceptions into a Result
 * error that names the file, so none of the readers needs its own handling. Types and ranges are
 * checked here, while matching a style's values to its dimensions is left to flatten in the
 * engine.
 */
#include "supertonic/voice_files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pubcore/json_read.hpp"

namespace app_lib::supertonic {

namespace {

using json = nlohmann::json;

// Thrown by the helpers below and caught in read_json through its std::exception base.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return pubcore::fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  std::string text;
  // The last, shorter block makes read fail yet still counts in gcount, so the loop tests both. A
  // file of 10000 bytes arrives as 8192 and then 1808.
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, static_cast<std::size_t>(in.gcount()));
  // Reaching the end sets only the eof and fail bits; bad means a real read error.
  if (in.bad()) return pubcore::fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  return text;
}

// Parses JSON and refuses an object that names the same key twice (the JSON reader would keep
// the last one silently).
json parse_strict(const std::string& text) {
  // A stack with one key set per open object. The same name may therefore appear at different
  // depths, as in {"a": {"a": 1}}, but not twice within one object.
  std::vector<std::set<std::string>> open;
  auto check = [&open](json::parse_event_t event, std::string_view key) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open.empty() && !open.back().emplace(key).second)
          throw ReadError(fmt::format("duplicate field `{}`", key));
        break;
      default:
        break;
    }
  };
  auto parsed = pubcore::json_read::parse(text, check);
  if (!parsed) throw ReadError(parsed.error());
  return std::move(*parsed);
}

// The result refers into `object`, which must outlive it. `record` serves the error text alone.
const json& field(const json& object, const char* key, const char* record) {
  if (!object.is_object())
    throw ReadError(fmt::format("invalid type: {}, expected struct {}", object.type_name(), record));
  auto it = object.find(key);
  if (it == object.end()) throw ReadError(fmt::format("missing field `{}` in struct {}", key, record));
  return *it;
}

std::uint64_t unsigned_field(const json& object, const char* key, const char* record, std::uint64_t max) {
  const json& v = field(object, key, record);
  // Refuses negative numbers and fractions, even 44100.0, as well as values above `max`. Zero
  // passes, so callers that cannot use it must check for themselves.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max)
    throw ReadError(fmt::format("invalid value for `{}` in struct {}: expected an unsigned integer of at most {}", key,
                                record, max));
  return v.get<std::uint64_t>();
}

RawStyleComponent component(const json& object, const char* key) {
  const json& c = field(object, key, "RawStyle");
  const json& data = field(c, "data", "RawStyleComponent");
  const json& dims = field(c, "dims", "RawStyleComponent");
  RawStyleComponent out;
  auto bad_data = [] {
    return ReadError("invalid `data` in struct RawStyleComponent: expected arrays of arrays of arrays of numbers");
  };
  // Checks each nesting level before going down into it. Empty arrays are accepted, and the
  // lengths are not compared with `dims` at this point.
  if (!data.is_array()) throw bad_data();
  out.data.reserve(data.size());
  for (const auto& outer : data) {
    if (!outer.is_array()) throw bad_data();
    auto& o = out.data.emplace_back();
    o.reserve(outer.size());
    for (const auto& middle : outer) {
      if (!middle.is_array()) throw bad_data();
      auto& m = o.emplace_back();
      m.reserve(middle.size());
      for (const auto& v : middle) {
        // Whole numbers are accepted too and stored as floats, so 2 becomes 2.0.
        if (!v.is_number()) throw bad_data();
        m.push_back(v.get<float>());
      }
    }
  }
  if (!dims.is_array())
    throw ReadError("invalid `dims` in struct RawStyleComponent: expected an array of unsigned integers");
  // Any number of dimensions is taken here; flatten insists on three.
  for (const auto& d : dims) {
    if (!d.is_number_unsigned())
      throw ReadError("invalid `dims` in struct RawStyleComponent: expected an array of unsigned integers");
    out.dims.push_back(d.get<std::uint64_t>());
  }
  return out;
}

template <class T, class F>
Result<T> read_json(const std::filesystem::path& path, F&& convert) {
  // These errors already carry the path, so they pass through without a second prefix.
  auto text = read_file(path);
  if (!text) return pubcore::fail(text.error());
  try {
    // The parsed document is a temporary that ends with this statement, so `convert` must return
    // its own data and no references into the JSON.
    return convert(parse_strict(*text));
  } catch (const std::exception& e) {
    return pubcore::fail(fmt::format("{}: {}", path.string(), e.what()));
  }
}

}  // namespace

Result<RawConfig> read_config(const std::filesystem::path& path) {
  return read_json<RawConfig>(path, [](const json& j) {
    const json& ae = field(j, "ae", "RawConfig");
    const json& ttl = field(j, "ttl", "RawConfig");
    RawConfig c;
    // The limit passed to unsigned_field makes this narrowing lossless.
    c.sample_rate = static_cast<std::uint32_t>(
        unsigned_field(ae, "sample_rate", "RawAe", std::numeric_limits<std::uint32_t>::max()));
    c.base_chunk_size = unsigned_field(ae, "base_chunk_size", "RawAe", std::numeric_limits<std::uint64_t>::max());
    c.chunk_compress_factor =
        unsigned_field(ttl, "chunk_compress_factor", "RawTtl", std::numeric_limits<std::uint64_t>::max());
    c.latent_dim = unsigned_field(ttl, "latent_dim", "RawTtl", std::numeric_limits<std::uint64_t>::max());
    return c;
  });
}

// Reads a flat array whose positions matter: the engine uses a code point as the index, so entries
// must keep their order.
Result<std::vector<std::int64_t>> read_indexer(const std::filesystem::path& path) {
  return read_json<std::vector<std::int64_t>>(path, [](const json& j) {
    if (!j.is_array()) throw ReadError(fmt::format("invalid type: {}, expected a sequence of integers", j.type_name()));
    std::vector<std::int64_t> ids;
    ids.reserve(j.size());
    for (const auto& v : j) {
      // Negative entries are fine, but an unsigned one above 2^63 - 1 is refused because it would
      // not fit the signed type.
      const bool fits = v.is_number_integer() &&
                        (!v.is_number_unsigned() || v.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max());
      if (!fits) throw ReadError("invalid value in the token table: expected signed 64-bit integers");
      ids.push_back(v.get<std::int64_t>());
    }
    return ids;
  });
}

// Both components must be present and well formed; a fault in either one fails the whole style.
Result<RawStyle> read_style(const std::filesystem::path& path) {
  return read_json<RawStyle>(path, [](const json& j) {
    RawStyle s;
    s.style_ttl = component(j, "style_ttl");
    s.style_dp = component(j, "style_dp");
    return s;
  });
}

}  // namespace app_lib::supertonic
