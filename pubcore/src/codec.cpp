// The table of encoded entries from "META-INF/encryption.xml", and the Base64 entry decoder.
#include "pubcore/codec.hpp"

#include "pubcore/epub.hpp"
#include "pubcore/xml.hpp"

namespace pubcore::codec {

namespace {

constexpr std::string_view kXmlEnc = "http://www.w3.org/2001/04/xmlenc#";

// Matches on namespace and local name, never on the prefix as written, so the same element is
// found whichever prefix the document binds.
bool is_enc(const xml::Node& n, std::string_view local) {
  return n.is_element() && n.ns == kXmlEnc && n.local == local;
}

// Every element of `root`'s subtree (root included) in document order.
template <class F>
void each_element(const xml::Node& root, F&& visit) {
  // An explicit stack replaces recursion. Children are pushed last to first, so the first child is
  // popped next: for children a, b the order is root, a, everything below a, then b.
  std::vector<const xml::Node*> stack{&root};
  while (!stack.empty()) {
    const xml::Node* n = stack.back();
    stack.pop_back();
    if (!n->is_element()) continue;
    visit(*n);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
}

const xml::Node* first_enc(const xml::Node& root, std::string_view local) {
  const xml::Node* found = nullptr;
  each_element(root, [&](const xml::Node& n) {
    // The root is excluded by address, so an element nested inside another of the same name can
    // still be found. The walk has no early exit; the test on found keeps the first match in
    // document order.
    if (!found && &n != &root && is_enc(n, local)) found = &n;
  });
  return found;
}

}  // namespace

std::map<std::string, std::string> parse_encryption_xml(std::string_view text) {
  std::map<std::string, std::string> table;
  auto doc = xml::parse(text);
  // A document that does not parse gives the same empty table as one that lists nothing, so
  // callers get no error to handle.
  if (!doc) return table;
  each_element(*doc->root, [&](const xml::Node& data) {
    if (!is_enc(data, "EncryptedData")) return;
    const xml::Node* method = first_enc(data, "EncryptionMethod");
    const std::string* algorithm = method ? method->attr("Algorithm") : nullptr;
    if (!algorithm) return;
    const xml::Node* reference = first_enc(data, "CipherReference");
    const std::string* uri = reference ? reference->attr("URI") : nullptr;
    if (!uri) return;
    // The key goes through the same path conversion that read_toc applies before reading an entry.
    // When two records name one entry, the later one wins.
    table[epub::zip_entry_path(*uri)] = *algorithm;
  });
  return table;
}

std::map<std::string, std::string> protection_entries(std::string_view text) {
  auto table = parse_encryption_xml(text);
  // Entries under any other algorithm are dropped here, so the package reader does not list them
  // among the book's encrypted entries.
  std::erase_if(table, [](const auto& item) { return item.second != kAes256Cbc && item.second != kBase64; });
  return table;
}

namespace {

// Gives -1 for "=" too, so the caller has to deal with padding before it treats a negative value
// as a bad symbol.
int symbol_value(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Canonical, padded Base64 without whitespace; the error text names the first fault.
Result<Bytes> decode_base64(const Bytes& in) {
  // Empty input passes this test, skips the loop and decodes to no bytes.
  if (in.size() % 4 != 0) return fail("Invalid input length");
  Bytes out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t g = 0; g < in.size(); g += 4) {
    bool last_group = g + 4 == in.size();
    int pad = 0;
    if (last_group) {
      // Padding is counted in the last group only: "TWE=" gives 1, "TQ==" gives 2. A "=" anywhere
      // else reaches the symbol loop and fails there.
      if (in[g + 3] == '=') pad = in[g + 2] == '=' ? 2 : 1;
      if (in[g + 1] == '=' || (in[g] == '=')) return fail("Invalid padding");
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      std::uint8_t c = in[g + k];
      int s;
      if (k >= 4 - pad) {
        // A padded place still adds six zero bits, so v holds 24 bits for every group and the
        // shifts below need no special case.
        s = 0;
      } else {
        s = symbol_value(c);
        if (s < 0) {
          if (c == '=') return fail("Invalid padding");
          return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(g + k) + ".");
        }
      }
      v = (v << 6) | static_cast<std::uint32_t>(s);
    }
    // Bits of the last symbol that fall outside the decoded bytes must be zero.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) {
      // The index of the last real symbol. In "TR==" pad is 2, so it is 1: R is 17, binary 010001,
      // and its low four bits fall outside the single decoded byte.
      std::size_t at = g + 3 - static_cast<std::size_t>(pad);
      return fail("Invalid last symbol " + std::to_string(in[at]) + ", offset " + std::to_string(at) + ".");
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace

Result<Bytes> Base64Codec::decrypt(const Bytes& bytes) const {
  try {
    auto decoded = decode_base64(bytes);
    if (!decoded) return fail("base64 복호화 실패: " + decoded.error());
    return decoded;
  } catch (const std::bad_alloc&) {
    return fail("base64 복호화 실패: out of memory");
  }
}

}  // namespace pubcore::codec
