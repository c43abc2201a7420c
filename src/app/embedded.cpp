/*
 * Serves files from a table of brotli streams and builds such tables. pack sorts the files by path
 * and stores each distinct content as one block, which records name by index. find relies on that
 * order for its binary search, and read then decompresses the block of the record found.
 * media_type works from the path alone and needs no table.
 */
#include "app/embedded.hpp"

#include <algorithm>
#include <map>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "pubcore/extensions.hpp"
#include "pubcore/text.hpp"

namespace app_lib::embedded {

const Record* find(const Table& table, std::string_view request_path) {
  // The query is cut off before decoding, so an escaped question mark stays in the path:
  // "/a%3Fb?x=1" looks up "/a?b".
  if (auto cut = request_path.find_first_of("?#"); cut != std::string_view::npos)
    request_path = request_path.substr(0, cut);
  std::string path = pubcore::text::percent_decode(request_path);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  auto it = std::lower_bound(table.records.begin(), table.records.end(), path,
                             [](const Record& r, const std::string& p) { return r.path < p; });
  // lower_bound gives the first path not less than the one asked for, which may be a different,
  // later path.
  if (it == table.records.end() || it->path != path) return nullptr;
  return &*it;
}

pubcore::Result<pubcore::Bytes> read(const Table& table, const Record& record) {
  if (record.block >= table.blocks.size())
    return pubcore::fail("embedded file has no block: " + std::string(record.path));
  const Block& block = table.blocks[record.block];
  // The buffer has exactly the recorded size, and the whole stream goes in with one call, so a
  // result asking for more input means a truncated stream.
  pubcore::Bytes out(record.size);
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return pubcore::fail("brotli decoder cannot start");
  std::size_t avail_in = block.length;
  const std::uint8_t* next_in = block.data;
  std::size_t avail_out = out.size();
  std::uint8_t* next_out = out.data();
  auto result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
  // A stream that wants more room than the recorded size is as damaged as one that stops short.
  bool extra = result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  BrotliDecoderDestroyInstance(state);
  // Leftover room or leftover input also fails: if 100 bytes are recorded and the stream yields
  // 90, avail_out stays at 10.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || extra || avail_out != 0 || avail_in != 0)
    return pubcore::fail("embedded file is damaged: " + std::string(record.path));
  return out;
}

std::string media_type(std::string_view path) {
  // The dot is sought only in the last segment, so "/v1.2/readme" counts as having no extension.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string type(pubcore::epub::type_of_extension(name.substr(dot + 1), pubcore::epub::ExtensionsOf::page));
  // The build writes the page's text files in UTF-8.
  if (type.starts_with("text/")) type += "; charset=utf-8";
  return type;
}

pubcore::Result<Packed> pack(std::vector<std::pair<std::string, pubcore::Bytes>> files, int quality) {
  // Sorting also puts equal paths side by side, so comparing each with the one before finds every
  // duplicate.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Packed packed;
  // Keyed by the full content, so only identical files share a block: if "/a" and "/b" match and
  // "/c" differs, their blocks are 0, 0 and 1.
  std::map<pubcore::Bytes, std::uint32_t> seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto& [path, bytes] = files[i];
    if (path.empty() || path.front() != '/') return pubcore::fail("embedded path must begin with /: " + path);
    if (i > 0 && files[i - 1].first == path) return pubcore::fail("embedded path appears twice: " + path);
    auto it = seen.find(bytes);
    std::uint32_t block;
    if (it != seen.end()) {
      block = it->second;
    } else {
      std::size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
      if (out_size == 0) out_size = bytes.size() + 1024;
      pubcore::Bytes out(out_size);
      if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(),
                                 &out_size, out.data()))
        return pubcore::fail("brotli cannot compress " + path);
      // out_size went in as the buffer's capacity and came back as the stream's length; the unused
      // tail must go, since read rejects leftover input.
      out.resize(out_size);
      block = static_cast<std::uint32_t>(packed.blocks.size());
      packed.blocks.push_back(std::move(out));
      seen.emplace(bytes, block);
    }
    packed.records.push_back({path, {block, bytes.size()}});
  }
  return packed;
}

}  // namespace app_lib::embedded
