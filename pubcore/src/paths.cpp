// Container paths, media types, cover links and element text. Pure functions: no state, no
// files, no failures.
#include <cstdint>
#include <utility>

#include "pubcore/epub.hpp"
#include "pubcore/extensions.hpp"
#include "pubcore/text.hpp"

namespace pubcore::epub {

namespace {

// Empty pieces are kept: "a//b/" gives "a", "", "b", "", and an empty input gives one empty piece.
// The pieces are views into `s`, which must outlive them.
std::vector<std::string_view> split_slash(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t k = s.find('/', start);
    if (k == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, k - start));
    start = k + 1;
  }
}

}  // namespace

// The query and fragment are cut before decoding, so an escaped "%23" stays part of the file name:
// "a%23b.html#top" becomes "a#b.html".
std::string zip_entry_path(std::string_view href) {
  std::size_t cut = href.find_first_of("?#");
  if (cut != std::string_view::npos) href = href.substr(0, cut);
  return text::percent_decode_lossy(href);
}

// `base` is a directory, not a file: "OPS/text" with "../img/a.png" gives "OPS/img/a.png". A ".."
// with nothing left to remove is ignored, so the result cannot climb above the container root.
// Only `rel` is normalised; segments of `base` are taken as given.
std::string join_normalize(std::string_view base, std::string_view rel) {
  std::vector<std::string_view> segments;
  if (!base.empty()) segments = split_slash(base);
  for (std::string_view piece : split_slash(rel)) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(piece);
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

// Gives the form join_normalize expects as base, without a trailing slash: "OPS/a.xhtml" gives
// "OPS", while "a.xhtml" and "/a.xhtml" give an empty string.
std::string dir_of(std::string_view path) {
  std::size_t k = path.rfind('/');
  if (k == std::string_view::npos || k == 0) return {};
  return std::string(path.substr(0, k));
}

std::string_view mime_for(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return type_of_extension(dot == std::string_view::npos ? name : name.substr(dot + 1), ExtensionsOf::book);
}

bool is_inside_publication(std::string_view href) {
  std::string probe;
  // URL parsers drop tabs and line breaks anywhere in an address, so they are removed before the
  // tests; otherwise "ht\ntp:" would hide a scheme.
  for (char c : href)
    if (c != '\t' && c != '\n' && c != '\r') probe += c;
  std::string_view rest = probe;
  auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!rest.empty() && edge(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && edge(rest.back())) rest.remove_suffix(1);
  if (rest.empty() || rest.front() == '/' || rest.front() == '\\') return false;
  // A colon means a scheme only before the first slash, query or fragment: "http:x" is outside,
  // "text/1:2.html" is inside.
  const std::string_view first_segment = rest.substr(0, rest.find_first_of("/\\?#"));
  return first_segment.find(':') == std::string_view::npos;
}

// Lower-cases the type and trims it, but keeps the parameters as written, since their values may
// be case-sensitive: "Text/HTML ; charset=X" becomes "text/html; charset=X".
std::string normal_media_type(std::string_view type) {
  type = text::trim_unicode_space(type);
  const std::size_t semicolon = type.find(';');
  std::string out = text::lower_ascii(text::trim_unicode_space(type.substr(0, semicolon)));
  if (semicolon != std::string_view::npos) out += type.substr(semicolon);
  return out;
}

std::string media_type_essence(std::string_view type) {
  type = text::trim_unicode_space(type);
  return text::lower_ascii(text::trim_unicode_space(type.substr(0, type.find(';'))));
}

// The first match wins, searching resources, then links, then the reading order. A cover link
// without a string href still matches and returns an empty address.
std::optional<std::pair<std::string, std::string>> cover_link(const json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  auto is_cover = [](const json& rel) {
    if (rel.is_string()) return rel.get_ref<const std::string&>() == "cover";
    if (rel.is_array())
      for (const json& r : rel)
        if (r.is_string() && r.get_ref<const std::string&>() == "cover") return true;
    return false;
  };
  auto text_of = [](const json& link, const char* key) -> std::string {
    auto it = link.find(key);
    return it != link.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const char* key : {"resources", "links", "readingOrder"}) {
    auto list = manifest.find(key);
    if (list == manifest.end() || !list->is_array()) continue;
    for (const json& link : *list) {
      if (!link.is_object()) continue;
      auto rel = link.find("rel");
      if (rel != link.end() && is_cover(*rel)) return std::make_pair(text_of(link, "href"), text_of(link, "type"));
    }
  }
  return std::nullopt;
}

std::string node_text(const xml::Node& node) {
  std::string text;
  // An explicit stack of nodes and next child indexes replaces recursion, so deeply nested markup
  // cannot exhaust the call stack.
  std::vector<std::pair<const xml::Node*, std::size_t>> stack{{&node, 0}};
  while (!stack.empty()) {
    auto& [n, next] = stack.back();
    if (next == n->children.size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before anything is pushed: emplace_back may reallocate the stack and
    // leave `n` and `next` dangling.
    const xml::Node* child = n->children[next++].get();
    if (child->kind == xml::Node::Kind::Text) text += child->text;
    else if (!child->children.empty()) stack.emplace_back(child, 0);
  }
  return std::string(text::trim_unicode_space(text));
}

}  // namespace pubcore::epub
