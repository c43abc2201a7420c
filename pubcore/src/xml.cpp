// The XML reader on expat. The profile is enforced in three places: the DOCTYPE is blanked out of
// the text before expat sees it (so no DTD, internal subset or external reference can take
// effect), any entity declaration or skipped entity still reaching expat aborts the parse, and
// the nesting depth is counted while the tree is built.
#include "pubcore/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "pubcore/text.hpp"

namespace pubcore::xml {

namespace {

// U+0001 is not a legal XML character, even as a numeric reference, so it cannot occur in a name
// or namespace URI and the split in split_name is unambiguous.
constexpr char kNsSep = '\x01';
// A node's own record, its allocation and its slot in the parent's list.
constexpr std::size_t kNodeCost = sizeof(Node) + 32;

// Needs i <= s.size(), since the subtraction is unsigned; doctype_span keeps its positions within
// that bound.
bool starts_at(std::string_view s, std::size_t i, std::string_view lit) {
  return s.size() - i >= lit.size() && s.compare(i, lit.size(), lit) == 0;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the document type declaration, internal subset included, lies: [first, second), or an
// empty span. The parser is fed spaces in its place (line breaks kept, so expat's line numbers
// still match the input).
std::pair<std::size_t, std::size_t> doctype_span(std::string_view s) {
  std::size_t i = starts_at(s, 0, "\xEF\xBB\xBF") ? 3 : 0;
  // Comments and processing instructions ahead of the declaration are skipped whole, so a
  // "<!DOCTYPE" quoted inside one is not taken for the real thing. If one is unterminated the span
  // is empty, and expat gets the text unchanged and reports the error.
  for (;;) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (starts_at(s, i, "<?")) {
      std::size_t k = s.find("?>", i + 2);
      if (k == std::string_view::npos) return {0, 0};
      i = k + 2;
    } else if (starts_at(s, i, "<!--")) {
      std::size_t k = s.find("-->", i + 4);
      if (k == std::string_view::npos) return {0, 0};
      i = k + 3;
    } else {
      break;
    }
  }
  if (!starts_at(s, i, "<!DOCTYPE")) return {0, 0};
  // Without a closing '>' the span runs to the end of the text. Everything from the declaration on
  // is then blanked and the parse fails for want of an element.
  std::size_t j = i + 9, end = s.size();
  char quote = 0;
  bool subset = false;
  // A '>' ends the declaration only outside quotes and outside the brackets. In <!DOCTYPE a
  // [<!ENTITY b "]>">]> the quoted "]>" is passed over, the next '>' falls inside the subset, the
  // following ']' closes it and the last '>' ends the span.
  while (j < s.size()) {
    char c = s[j];
    if (quote) {
      if (c == quote) quote = 0;
      ++j;
      continue;
    }
    // Comments in the subset are jumped over because an apostrophe in one would otherwise open a
    // quote and hide the real end.
    if (subset && starts_at(s, j, "<!--")) {
      std::size_t k = s.find("-->", j + 4);
      j = k == std::string_view::npos ? s.size() : k + 3;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '[') subset = true;
    else if (c == ']') subset = false;
    else if (c == '>' && !subset) {
      end = j + 1;
      break;
    }
    ++j;
  }
  return {i, end};
}

// State shared by the expat handlers through the user data pointer. `current` is the innermost
// open element, null before the document element starts and after it ends. Nodes are owned by
// their parent's `children` (the root by `doc`); `current` and `parent` only borrow them.
struct Builder {
  XML_Parser parser = nullptr;
  Document doc;
  Node* current = nullptr;
  int depth = 0;
  std::size_t held = 0;  // what the tree built so far takes, roughly
  std::string error;

  // Counts what a new part of the tree takes; false (and the parse stopped) past the budget.
  bool charge(std::size_t bytes) {
    held += bytes;
    if (held <= kMaxTreeBytes) return true;
    abort("document needs more than " + std::to_string(kMaxTreeBytes >> 20) + " MiB as a tree");
    return false;
  }

  void abort(std::string text) {
    // The first message wins: expat may still deliver a few callbacks after a stop, and they must
    // not replace the cause. Whatever they do to the tree is harmless, as parse() discards it once
    // `error` is set.
    if (error.empty()) error = std::move(text);
    XML_StopParser(parser, XML_FALSE);
  }
};

// expat hands names as "uri SEP local SEP prefix", "uri SEP local" or "local".
void split_name(const char* raw, std::string& ns, std::string& local, std::string& qname) {
  std::string_view s(raw);
  std::size_t a = s.find(kNsSep);
  // No separator means no namespace. Unprefixed attributes arrive this way even under a default
  // namespace.
  if (a == std::string_view::npos) {
    ns.clear();
    local = s;
    qname = s;
    return;
  }
  ns = s.substr(0, a);
  std::size_t b = s.find(kNsSep, a + 1);
  if (b == std::string_view::npos) {
    local = s.substr(a + 1);
    qname = local;
  } else {
    // With '|' for the separator, "u|a|p" gives ns "u", local "a" and qname "p:a"; "u|a", from a
    // default namespace, gives qname "a".
    local = s.substr(a + 1, b - a - 1);
    qname = std::string(s.substr(b + 1)) + ":" + local;
  }
}

void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* b = static_cast<Builder*>(data);
  if (++b->depth > kMaxDepth) {
    b->abort("nesting deeper than " + std::to_string(kMaxDepth) + " elements");
    return;
  }
  // Names count twice because they are kept both split and as qname. The charge comes before the
  // node is allocated, so an oversized element is refused without being copied.
  std::size_t cost = kNodeCost + 2 * std::strlen(name);
  for (int i = 0; atts[i]; i += 2) cost += sizeof(Attribute) + 2 * std::strlen(atts[i]) + std::strlen(atts[i + 1]);
  if (!b->charge(cost)) return;
  auto node = std::make_unique<Node>();
  node->kind = Node::Kind::Element;
  split_name(name, node->ns, node->local, node->qname);
  for (int i = 0; atts[i]; i += 2) {
    Attribute a;
    split_name(atts[i], a.ns, a.local, a.qname);
    a.value = atts[i + 1];
    node->attributes.push_back(std::move(a));
  }
  Node* raw = node.get();
  // XML allows a single document element, so a start tag with nothing open is the root.
  if (!b->current) {
    b->doc.root = std::move(node);
  } else {
    node->parent = b->current;
    b->current->children.push_back(std::move(node));
  }
  b->current = raw;
}

void on_end(void* data, const XML_Char*) {
  auto* b = static_cast<Builder*>(data);
  --b->depth;
  // Closing the root leaves `current` null, so comments and instructions after it are dropped by
  // add_leaf.
  if (b->current) b->current = b->current->parent;
}

void add_leaf(Builder* b, Node::Kind kind, std::string text, std::string name = {}) {
  if (!b->current) return;  // outside the document element: nothing to keep
  if (!b->charge(kNodeCost + text.size() + name.size())) return;
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->text = std::move(text);
  node->qname = std::move(name);
  node->parent = b->current;
  b->current->children.push_back(std::move(node));
}

void on_text(void* data, const XML_Char* s, int len) {
  auto* b = static_cast<Builder*>(data);
  if (!b->current) return;
  auto& kids = b->current->children;
  // expat may deliver one run of text in several calls, for instance around references: "a&amp;b"
  // arrives in pieces but becomes one node "a&b". Only the added bytes are charged, as the node
  // itself was already paid for. A comment in between starts a new text node.
  if (!kids.empty() && kids.back()->kind == Node::Kind::Text) {
    if (!b->charge(static_cast<std::size_t>(len))) return;
    kids.back()->text.append(s, static_cast<std::size_t>(len));
    return;
  }
  add_leaf(b, Node::Kind::Text, std::string(s, static_cast<std::size_t>(len)));
}

void on_comment(void* data, const XML_Char* s) { add_leaf(static_cast<Builder*>(data), Node::Kind::Comment, s); }

void on_pi(void* data, const XML_Char* target, const XML_Char* pi_data) {
  add_leaf(static_cast<Builder*>(data), Node::Kind::ProcessingInstruction, pi_data ? pi_data : "", target);
}

void on_entity_decl(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                    const XML_Char*, const XML_Char*) {
  static_cast<Builder*>(data)->abort(std::string("entity declarations are not allowed: ") + name);
}

// Predefined entities and numeric references need no declaration and arrive as text. A name such
// as nbsp, which a DTD would declare, has no declaration left after blanking, so it fails the
// parse instead of vanishing from the text.
void on_skipped(void* data, const XML_Char* name, int) {
  static_cast<Builder*>(data)->abort(std::string("undefined entity: ") + name);
}

// doctype_span finds a single declaration, so a second one after it ends up here.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Builder*>(data)->abort("document type declarations are not allowed here");
}

}  // namespace

Result<Document> parse(std::string_view bytes) {
  // Valid text, nearly every document, is parsed where it lies; only invalid UTF-8 is copied.
  std::string repaired;
  std::string_view text = bytes;
  // The local `text` does not hide the namespace: a name before `::` is looked up among namespaces
  // and types only.
  if (!text::is_valid_utf8(bytes)) {
    repaired = text::utf8_lossy(bytes);
    text = repaired;
  }
  // Taken after any repair, because the offsets index `text` and replacement characters can shift
  // them from those in `bytes`.
  const auto [doctype_begin, doctype_end] = doctype_span(text);

  Builder b;
  // Naming the encoding here overrides the one in the XML declaration, so the text is read as
  // UTF-8 whatever it claims.
  XML_Parser p = XML_ParserCreateNS("UTF-8", kNsSep);
  if (!p) return fail("XML error: out of memory");
  struct Guard {
    XML_Parser p;
    ~Guard() { XML_ParserFree(p); }
  } guard{p};
  b.parser = p;
  XML_SetUserData(p, &b);
  // Without triplets expat drops the prefix, and qname could not be rebuilt.
  XML_SetReturnNSTriplet(p, XML_TRUE);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetCommentHandler(p, on_comment);
  XML_SetProcessingInstructionHandler(p, on_pi);
  XML_SetEntityDeclHandler(p, on_entity_decl);
  XML_SetSkippedEntityHandler(p, on_skipped);
  XML_SetStartDoctypeDeclHandler(p, on_doctype);

  // XML_Parse takes an int length, hence pieces of at most 1 GiB; 2.5 GiB goes in as 1, 1 and 0.5,
  // with only the last marked final. The do-while still makes one call for an empty part, which is
  // needed to finish the document.
  auto feed = [p](std::string_view part, bool last) {
    do {
      std::size_t n = std::min<std::size_t>(part.size(), 1u << 30);
      if (XML_Parse(p, part.data(), static_cast<int>(n), last && n == part.size()) != XML_STATUS_OK) return false;
      part.remove_prefix(n);
    } while (!part.empty());
    return true;
  };
  // Blanks through a small stack buffer, so the input is neither modified nor copied whole.
  auto feed_blanked = [&feed](std::string_view part) {
    char chunk[64 * 1024];
    while (!part.empty()) {
      std::size_t n = std::min(part.size(), sizeof chunk);
      for (std::size_t k = 0; k < n; ++k) chunk[k] = part[k] == '\n' || part[k] == '\r' ? part[k] : ' ';
      if (!feed({chunk, n}, false)) return false;
      part.remove_prefix(n);
    }
    return true;
  };
  // With no declaration the span is {0, 0}: the first two parts are empty and the third is the
  // entire text.
  bool ok = feed(text.substr(0, doctype_begin), false) &&
            feed_blanked(text.substr(doctype_begin, doctype_end - doctype_begin)) &&
            feed(text.substr(doctype_end), true);
  if (!ok || !b.error.empty()) {
    // After a stop expat itself reports only that parsing was aborted, so the handler's message
    // takes precedence. The position is read before `guard` frees the parser; expat counts columns
    // from 0.
    std::string what = !b.error.empty() ? b.error : XML_ErrorString(XML_GetErrorCode(p));
    return fail("XML error at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(p) + 1) + ": " + what);
  }
  if (!b.doc.root) return fail("XML error: no element found");
  // Moving the document leaves the nodes where they are on the heap, so their `parent` pointers
  // stay valid.
  return std::move(b.doc);
}

// ---- Node queries ----

const std::string* Node::attr(std::string_view local_name) const {
  for (const auto& a : attributes)
    if (a.local == local_name) return &a.value;
  return nullptr;
}

std::vector<const Node*> Node::child_elements() const {
  std::vector<const Node*> out;
  for (const auto& c : children)
    if (c->is_element()) out.push_back(c.get());
  return out;
}

std::vector<const Node*> Node::child_elements(std::string_view local_name) const {
  std::vector<const Node*> out;
  for (const auto& c : children)
    if (c->is_element(local_name)) out.push_back(c.get());
  return out;
}

const Node* Node::first_child_element(std::string_view local_name) const {
  for (const auto& c : children)
    if (c->is_element(local_name)) return c.get();
  return nullptr;
}

namespace {

// Pre-order walk without recursion; `visit` returns true to stop.
template <class F>
void walk(const Node& root, F&& visit) {
  // Each entry holds a node and the index of its next child. The root itself is not visited.
  std::vector<std::pair<const Node*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->children.size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before the child is pushed, so the walk resumes at the next sibling.
    // `node` and `next` must not be used after emplace_back, which may move the stack.
    const Node* child = node->children[next++].get();
    if (visit(*child)) return;
    if (!child->children.empty()) stack.emplace_back(child, 0);
  }
}

}  // namespace

// Since the starting node is not considered, callers that accept it too must test it separately.
const Node* Node::find_descendant(std::string_view local_name) const {
  const Node* found = nullptr;
  walk(*this, [&](const Node& n) {
    if (n.is_element(local_name)) found = &n;
    return found != nullptr;
  });
  return found;
}

std::vector<const Node*> Node::find_descendants(std::string_view local_name) const {
  std::vector<const Node*> out;
  walk(*this, [&](const Node& n) {
    // The walk goes on below a match, so nested matches are listed too, each after its ancestor.
    if (n.is_element(local_name)) out.push_back(&n);
    return false;
  });
  return out;
}

}  // namespace pubcore::xml
