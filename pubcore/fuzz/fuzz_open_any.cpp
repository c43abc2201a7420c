// open_any on arbitrary bytes written to a file (it reads by path), then every reading-order
// resource of whatever book comes out. Nothing may crash, leak or allocate without bound.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "pubcore/formats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz_open_any." + std::to_string(::getpid()) + ".zip";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto book = pubcore::formats::open_any(path);
  if (book && book->source.is_zip()) {
    const auto& order = book->manifest["readingOrder"];
    for (std::size_t i = 0; i < order.size() && i < 8; ++i) {
      if (order[i].contains("href") && order[i]["href"].is_string())
        (void)pubcore::epub::read_resource(*book, order[i]["href"].get<std::string>());
    }
    (void)book->manifest.dump(-1, ' ', false, pubcore::epub::json::error_handler_t::replace);
    (void)book->positions.json_text();
  }
  return 0;
}
