// The web files compiled into the executable: each record is a path under the application origin
// and one brotli stream; files with identical content point to the same stream. The build turns
// viewer/dist (and the test publications) into such a table with `pack`; the program serves it.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pubcore/result.hpp"

namespace app_lib::embedded {

struct Block {
  const std::uint8_t* data;
  std::size_t length;  // the brotli stream ends exactly here
};

struct Record {
  std::string_view path;  // begins with "/"; records are sorted by path
  std::uint32_t block;
  std::uint64_t size;  // decompressed length
};

struct Table {
  std::span<const Record> records;
  std::span<const Block> blocks;
};

// The table linked into the program (generated at build time).
const Table& files();

// The record for a request path ("/" means "/index.html"; query and fragment are ignored,
// percent escapes decoded). Nothing when there is none.
const Record* find(const Table& table, std::string_view request_path);

// The record's bytes; an error text when the stream is damaged or its length is not the recorded one.
pubcore::Result<pubcore::Bytes> read(const Table& table, const Record& record);

// Media type by file-name extension (the program's one extension table, any case), for serving;
// text types say UTF-8.
std::string media_type(std::string_view path);

// Build-time packing: sorts by path, compresses each distinct content once.
struct Packed {
  std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint64_t>>> records;  // path, (block, size)
  std::vector<pubcore::Bytes> blocks;
};
pubcore::Result<Packed> pack(std::vector<std::pair<std::string, pubcore::Bytes>> files, int quality = 11);

}  // namespace app_lib::embedded
