// DTBook to XHTML: a single-pass mapping of DTBook elements onto XHTML tags. Elements written
// under another tag keep their DTBook name as a "dtb-" class; head, meta data and every
// attribute outside a short list are dropped.

#include <algorithm>
#include <string>

#include "formats_internal.hpp"
#include "pubcore/formats.hpp"
#include "pubcore/text.hpp"

namespace pubcore::formats {

namespace {

// Writes a DTBook tree out as one XHTML string. dtbook_to_xhtml parses the input, finds the book
// element and writes the fixed head, then ser_dtbook recurses through the tree, appending to the
// same string. For each element tag_for picks the output tag, using the number of enclosing level
// elements, which ser_dtbook passes down as `depth`. The level test below serves both of them, so
// whatever becomes a section for its name also deepens the headings inside it.
bool starts_with_level(const std::string& name) { return name.size() >= 5 && name.compare(0, 5, "level") == 0; }

// Names that are written unchanged. tag_for asks this after its own mappings, and a name found in
// neither becomes a div.
bool is_kept(const std::string& name) {
  static const char* kKept[] = {
      "p",     "q",     "a",          "h1",   "h2",  "h3",  "h4",       "h5",      "h6",  "em",    "strong",
      "span",  "cite",  "code",       "samp", "kbd", "dfn", "abbr",     "acronym", "sub", "sup",   "bdo",
      "pre",   "div",   "blockquote", "ul",   "ol",  "li",  "dl",       "dt",      "dd",  "table", "thead",
      "tbody", "tfoot", "tr",         "td",   "th",  "col", "colgroup", "br",      "hr",  "img"};
  return std::any_of(std::begin(kKept), std::end(kKept), [&](const char* k) { return name == k; });
}

bool one_of(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* k) { return name == k; });
}

std::string tag_for(const xml::Node& el, int depth) {
  const std::string& name = el.local;
  if (name == "book") return "body";
  if (one_of(name, {"frontmatter", "bodymatter", "rearmatter"}) || starts_with_level(name)) return "section";
  // A heading's rank is its nesting depth held to 1 through 6: inside two nested levels hd becomes
  // h2, outside any level depth 0 gives h1, and at depth 7 it stays h6.
  if (one_of(name, {"hd", "bridgehead"})) return "h" + std::to_string(std::clamp(depth, 1, 6));
  if (name == "doctitle") return "h1";
  if (name == "list") {
    const std::string* type = el.attr("type");
    // Only the exact type "ol" gives a numbered list; a missing type or any other value gives ul.
    return (type && *type == "ol") ? "ol" : "ul";
  }
  if (one_of(name, {"sent", "w", "lic", "pagenum", "linenum"})) return "span";
  if (one_of(name, {"line", "byline", "dateline", "docauthor", "covertitle"})) return "p";
  if (one_of(name, {"note", "sidebar", "prodnote", "annotation"})) return "aside";
  if (name == "caption") return "figcaption";
  if (name == "imggroup") return "figure";
  if (one_of(name, {"noteref", "annoref"})) return "a";
  if (one_of(name, {"poem", "epigraph"})) return "div";
  if (is_kept(name)) return name;
  return "div";
}

std::string attr_escape(std::string_view value) {
  // Quotes are replaced after the general escaping. In the other order the ampersand of &quot;
  // would itself be escaped.
  std::string escaped = xml_escape(value);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '"') out += "&quot;";
    else out.push_back(c);
  }
  return out;
}

// A link or source that would run script when followed or loaded is not carried into the
// document the reading view shows.
bool is_script_url(std::string_view value) {
  // Collects the lower-cased text before the first colon, without blanks and control characters,
  // so "Java Script:x" compares as "javascript".
  std::string scheme;
  for (char c : value) {
    if (c == ':') break;
    if (static_cast<unsigned char>(c) <= 0x20) continue;  // browsers ignore control characters and blanks here
    scheme.push_back(text::lower_ascii(c));
    // Both schemes looked for are shorter than this, so a long relative path is settled early.
    if (scheme.size() > 16) return false;
  }
  // The colon test matters because the loop also ends when there is none: a file simply named
  // "javascript" is an ordinary link.
  return value.find(':') != std::string_view::npos && (scheme == "javascript" || scheme == "vbscript");
}

}  // namespace

// Quotes are left alone, which suits element text; attribute values go through attr_escape
// instead.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Appends `node` and its subtree to `out`. Comments and processing instructions leave nothing
// behind, and a head or meta element is dropped with everything in it.
void ser_dtbook(const xml::Node& node, std::string& out, int depth) {
  switch (node.kind) {
    case xml::Node::Kind::Text:
      out += xml_escape(node.text);
      return;
    case xml::Node::Kind::Comment:
    case xml::Node::Kind::ProcessingInstruction:
      return;
    case xml::Node::Kind::Element:
      break;
  }
  const std::string& name = node.local;
  if (name == "head" || name == "meta") return;
  const int child_depth = starts_with_level(name) ? depth + 1 : depth;
  const std::string tag = tag_for(node, depth);
  out += '<';
  out += tag;
  // Keeping `id` is what lets contents links with a fragment still land in the converted document.
  for (const char* attr : {"id", "src", "alt", "href", "colspan", "rowspan", "lang"}) {
    const std::string* value = node.attr(attr);
    if (!value) continue;
    if ((std::string_view(attr) == "href" || std::string_view(attr) == "src") && is_script_url(*value)) continue;
    out += ' ';
    out += attr;
    out += "=\"";
    out += attr_escape(*value);
    out += '"';
  }
  // For example, a sent element with id "s1" is written as a span with id "s1" and class
  // "dtb-sent".
  if (tag != name && name != "book") {
    out += " class=\"dtb-";
    out += name;
    out += '"';
  }
  // These elements are closed at once, and any children they have are not written.
  if (tag == "br" || tag == "hr" || tag == "img") {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& child : node.children) ser_dtbook(*child, out, child_depth);
  out += "</";
  out += tag;
  out += '>';
}

// The title comes from the caller, since the DTBook's own head is dropped. Input that does not
// parse, or holds no book element, is an error.
Result<std::string> dtbook_to_xhtml(std::string_view dtbook, std::string_view title) {
  auto doc = xml::parse(dtbook);
  if (!doc) return fail("dtbook 파싱 실패: " + doc.error());
  const xml::Node* book = nullptr;
  if (doc->root->is_element("book")) {
    book = doc->root.get();
  } else {
    book = doc->root->find_descendant("book");
  }
  if (!book) return fail("dtbook에 book 요소 없음");
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>";
  out += xml_escape(title);
  out += "</title></head>";
  // Depth starts at 0, so headings directly inside the first level get depth 1.
  ser_dtbook(*book, out, 0);
  out += "</html>";
  return out;
}

}  // namespace pubcore::formats
