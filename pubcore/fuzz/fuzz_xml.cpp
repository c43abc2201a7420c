// libFuzzer target for the XML reader and the readers built directly on it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pubcore/codec.hpp"
#include "pubcore/epub.hpp"
#include "pubcore/xml.hpp"

// Gives the input to the XML tree parser and, whatever that returns, to two readers that take raw
// text, so bytes the parser refuses still reach parse_encryption_xml and zip_entry_path; the tree
// walks need a parsed root.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = pubcore::xml::parse(text);
  if (doc) {
    const auto& root = *doc->root;
    (void)pubcore::epub::node_text(root);
    for (const auto* node : root.find_descendants("item")) (void)node->attr("href");
    (void)root.find_descendant("title");
  }
  (void)pubcore::codec::parse_encryption_xml(text);
  (void)pubcore::epub::zip_entry_path(text);
  return 0;
}
