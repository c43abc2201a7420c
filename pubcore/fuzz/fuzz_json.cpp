// libFuzzer target for the one JSON reading road and the walks made over what it returns: copies,
// dumps and the W3C audiobook readers' recursion over names and links.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats_internal.hpp"
#include "pubcore/json_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = pubcore::json_read::parse({reinterpret_cast<const char*>(data), size});
  if (!parsed) return 0;
  const pubcore::json_read::json copy = *parsed;
  (void)copy.dump(-1, ' ', false, pubcore::json_read::json::error_handler_t::replace);
  (void)(copy == *parsed);
  (void)pubcore::formats::w3c_name(copy);
  (void)pubcore::formats::w3c_link(copy);
  if (copy.is_object()) {
    for (const auto& [key, value] : copy.items()) {
      (void)pubcore::formats::w3c_name(value);
      (void)pubcore::formats::w3c_link(value);
    }
  }
  return 0;
}
