#include "pubcore/json_read.hpp"

#include <new>
#include <stdexcept>
#include <string>

namespace pubcore::json_read {

namespace {

struct TooDeep {};
struct TooLarge {};

// Roughly what each parse event adds to the value: the slot, a container's own record, an object
// member's tree node, a string's heap text.
std::size_t cost(json::parse_event_t event, const json& parsed) {
  switch (event) {
    case json::parse_event_t::object_start: return sizeof(json) + 48;
    case json::parse_event_t::array_start: return sizeof(json) + 24;
    case json::parse_event_t::key: return 64 + parsed.get_ref<const std::string&>().size();
    case json::parse_event_t::value:
      return sizeof(json) + (parsed.is_string() ? 32 + parsed.get_ref<const std::string&>().size() : 0);
    default: return 0;
  }
}

}  // namespace

Result<json> parse(std::string_view text, const Check& check) {
  // The callback sees the number of open containers before each new one is built; refusing
  // there keeps the partly built value, which is dropped on the way out, within the bound too.
  std::size_t held = 0;
  json::parser_callback_t bound = [&check, &held](int depth, json::parse_event_t event, json& parsed) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxDepth)
      throw TooDeep{};
    held += cost(event, parsed);
    if (held > kMaxBytes) throw TooLarge{};
    if (check) check(event, parsed);
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), bound);
  } catch (const TooDeep&) {
    return fail("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
  } catch (const TooLarge&) {
    return fail("JSON value needs more than " + std::to_string(kMaxBytes >> 20) + " MiB");
  } catch (const json::exception& e) {
    return fail(e.what());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace pubcore::json_read
