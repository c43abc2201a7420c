// Tables of contents: the EPUB 3 navigation document (nested `ol` lists) and the NCX (nested
// navPoints). Neither reader ever fails; anything unusable gives no table of contents.
#include <string>

#include "pubcore/epub.hpp"

namespace pubcore::epub {

namespace {

// The XML reader already bounds nesting, but the recursion here must not depend on that: a table
// of contents deeper than this is cut, its deeper levels dropped. Real books stay under ten.
constexpr int kMaxTocDepth = 64;

// Entries still allowed; a walk that runs out stops at once and the table is refused.
struct EntryBudget {
  std::size_t left = kMaxItems;
  bool exceeded = false;
  bool take() {
    if (left == 0) exceeded = true;
    else --left;
    return !exceeded;
  }
};

// Links resolve against the document's folder; a bare fragment (or an empty link) stays as it is.
std::string toc_link(std::string_view value, std::string_view base) {
  const auto hash = value.find('#');
  const std::string_view path = value.substr(0, hash);
  if (path.empty()) return std::string(value);
  std::string out = join_normalize(base, path);
  if (hash != std::string_view::npos) out += value.substr(hash);
  return out;
}

void push_item(json& items, std::string title, std::optional<std::string> href, json children) {
  json item = json::object();
  item["title"] = std::move(title);
  if (href) item["href"] = std::move(*href);
  if (!children.empty()) item["children"] = std::move(children);
  else if (!href) return;  // neither a link nor anything below it
  items.push_back(std::move(item));
}

const xml::Node* first_in_document(const xml::Document& doc, std::string_view local) {
  if (!doc.root) return nullptr;
  if (doc.root->is_element(local)) return doc.root.get();
  return doc.root->find_descendant(local);
}

json toc_ol(const xml::Node& ol, std::string_view base, int depth, EntryBudget& budget) {
  json items = json::array();
  for (const xml::Node* li : ol.child_elements("li")) {
    if (!budget.take()) break;
    const xml::Node* label = li->first_child_element("a");
    if (label == nullptr) label = li->first_child_element("span");
    std::string title = label ? node_text(*label) : std::string();
    std::optional<std::string> href;
    if (label && label->is_element("a")) {
      if (const std::string* v = label->attr("href")) href = toc_link(*v, base);
    }
    json children = json::array();
    if (depth + 1 < kMaxTocDepth) {
      if (const xml::Node* sub = li->first_child_element("ol")) children = toc_ol(*sub, base, depth + 1, budget);
    }
    push_item(items, std::move(title), std::move(href), std::move(children));
  }
  return items;
}

json nav_points(const xml::Node& parent, std::string_view base, int depth, EntryBudget& budget) {
  json items = json::array();
  for (const xml::Node* point : parent.child_elements("navPoint")) {
    if (!budget.take()) break;
    const xml::Node* label = point->first_child_element("navLabel");
    std::string title = label ? node_text(*label) : std::string();
    std::optional<std::string> href;
    if (const xml::Node* content = point->first_child_element("content")) {
      if (const std::string* src = content->attr("src")) href = toc_link(*src, base);
    }
    json children = depth + 1 < kMaxTocDepth ? nav_points(*point, base, depth + 1, budget) : json::array();
    push_item(items, std::move(title), std::move(href), std::move(children));
  }
  return items;
}

Result<std::optional<json>> checked(json items, const EntryBudget& budget) {
  if (budget.exceeded) return fail(too_many("목차 항목"));
  if (items.empty()) return std::nullopt;
  return std::optional<json>(std::move(items));
}

}  // namespace

Result<std::optional<json>> parse_nav_toc(std::string_view text, std::string_view base) {
  auto doc = xml::parse(text);
  if (!doc || !doc->root) return std::nullopt;
  std::vector<const xml::Node*> navs;
  if (doc->root->is_element("nav")) navs.push_back(doc->root.get());
  for (const xml::Node* n : doc->root->find_descendants("nav")) navs.push_back(n);
  if (navs.empty()) return std::nullopt;
  const xml::Node* nav = navs.front();
  for (const xml::Node* n : navs) {
    const std::string* type = n->attr("type");
    if (type && *type == "toc") {
      nav = n;
      break;
    }
  }
  const xml::Node* ol = nav->find_descendant("ol");
  if (ol == nullptr) return std::nullopt;
  EntryBudget budget;
  json items = toc_ol(*ol, base, 0, budget);
  return checked(std::move(items), budget);
}

Result<std::optional<json>> parse_ncx(std::string_view text, std::string_view base) {
  auto doc = xml::parse(text);
  if (!doc) return std::nullopt;
  const xml::Node* nav_map = first_in_document(*doc, "navMap");
  if (nav_map == nullptr) return std::nullopt;
  EntryBudget budget;
  json items = nav_points(*nav_map, base, 0, budget);
  return checked(std::move(items), budget);
}

}  // namespace pubcore::epub
