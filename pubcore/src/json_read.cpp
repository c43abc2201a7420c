#include "pubcore/json_read.hpp"

#include <new>
#include <stdexcept>
#include <string>

namespace pubcore::json_read {

namespace {

struct TooDeep {};
struct TooLarge {};

// nlohmann's own value builder behind a bound on depth and on what the value takes, checked at
// each event before the value grows. (The library's callback parser is not used: it scans the
// enclosing container at the end of every object, which is quadratic in an array of objects.)
class BoundedBuilder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<json>;

  BoundedBuilder(json& result, const Check& check) : dom_(result, true), check_(check) {}

  bool null() { return grow(sizeof(json)) && dom_.null(); }
  bool boolean(bool v) { return grow(sizeof(json)) && dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return grow(sizeof(json)) && dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return grow(sizeof(json)) && dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return grow(sizeof(json)) && dom_.number_float(v, s);
  }
  bool string(json::string_t& v) { return grow(sizeof(json) + 32 + v.size()) && dom_.string(v); }
  bool binary(json::binary_t& v) { return grow(sizeof(json) + 32 + v.size()) && dom_.binary(v); }
  bool start_object(std::size_t n) {
    open(sizeof(json) + 48);
    if (check_) check_(json::parse_event_t::object_start, {});
    return dom_.start_object(n);
  }
  bool key(json::string_t& k) {
    grow(64 + k.size());  // an object member's tree node and its key
    if (check_) check_(json::parse_event_t::key, k);
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    if (check_) check_(json::parse_event_t::object_end, {});
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    open(sizeof(json) + 24);
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);
  }

 private:
  bool grow(std::size_t bytes) {
    held_ += bytes;
    if (held_ > kMaxBytes) throw TooLarge{};
    return true;
  }
  void open(std::size_t bytes) {
    if (depth_ >= kMaxDepth) throw TooDeep{};
    ++depth_;
    grow(bytes);
  }

  Dom dom_;
  const Check& check_;
  int depth_ = 0;
  std::size_t held_ = 0;
};

}  // namespace

Result<json> parse(std::string_view text, const Check& check) {
  json result;
  BoundedBuilder builder(result, check);
  try {
    json::sax_parse(text.begin(), text.end(), &builder);
    return result;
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
