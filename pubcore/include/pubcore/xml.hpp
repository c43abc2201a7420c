// Read-only XML tree with namespaces, built by expat under the program's XML profile: bytes
// decoded as UTF-8 with replacement, well-formed documents only, any DOCTYPE skipped and nothing
// fetched for it, only the five predefined entities and character references, nesting depth
// and the memory the tree takes bounded. Every failure is the reader's error text.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pubcore/result.hpp"

namespace pubcore::xml {

struct Attribute {
  std::string ns;     // namespace URI, empty when none
  std::string local;  // local name
  std::string qname;  // as written, prefix included
  std::string value;
};

struct Node {
  enum class Kind { Element, Text, Comment, ProcessingInstruction };
  Kind kind = Kind::Element;
  std::string ns;     // element namespace URI (elements only)
  std::string local;  // element local name (elements only)
  std::string qname;  // element name as written
  std::string text;   // text, comment or processing-instruction content
  std::vector<Attribute> attributes;
  std::vector<std::unique_ptr<Node>> children;
  Node* parent = nullptr;

  bool is_element() const { return kind == Kind::Element; }
  bool is_element(std::string_view local_name) const { return kind == Kind::Element && local == local_name; }
  // First attribute with this local name, whatever its namespace; nullptr when absent.
  const std::string* attr(std::string_view local_name) const;
  // Child elements in document order (all of them, or those with this local name).
  std::vector<const Node*> child_elements() const;
  std::vector<const Node*> child_elements(std::string_view local_name) const;
  const Node* first_child_element(std::string_view local_name) const;
  // First element with this local name in this node's subtree (the node itself excluded),
  // document order.
  const Node* find_descendant(std::string_view local_name) const;
  // Every element with this local name in the subtree, document order.
  std::vector<const Node*> find_descendants(std::string_view local_name) const;
};

struct Document {
  std::unique_ptr<Node> root;  // the document element
};

inline constexpr int kMaxDepth = 256;
// A tree is refused once it would take more than this (counted as it is built): a few MiB of
// markup can otherwise cost gigabytes of nodes. Honest documents take a small fraction.
inline constexpr std::size_t kMaxTreeBytes = 256u << 20;

Result<Document> parse(std::string_view bytes);

}  // namespace pubcore::xml
