// pubinfo FILE        prints {"manifest": M, "positions": P} for a publication, as the program serves them
// pubinfo FILE HREF   writes the bytes of one resource of it
// A developer's tool: benchmarks and checks use it to look at what a reader made of a file.
#include <cstdio>
#include <iostream>
#include <string>

#include "pubcore/formats.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: pubinfo FILE [HREF]\n");
    return 2;
  }
  auto book = pubcore::formats::open_any(argv[1]);
  if (!book) {
    std::fprintf(stderr, "%s\n", book.error().c_str());
    return 1;
  }
  if (argc == 2) {
    // The object {"manifest": M, "positions": P} written around the two texts as they are served.
    std::cout << R"({"manifest":)" << book->manifest.dump(-1, ' ', false, pubcore::epub::json::error_handler_t::replace)
              << R"(,"positions":)" << book->positions.json_text() << "}\n";
    return std::cout.good() ? 0 : 1;
  }
  auto bytes = pubcore::epub::read_resource(*book, argv[2]);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 1;
  }
  if (std::fwrite(bytes->data(), 1, bytes->size(), stdout) != bytes->size() || std::fflush(stdout) != 0) return 1;
  return 0;
}
