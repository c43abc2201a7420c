// The recursive halves of the two table-of-contents readers, shared with their tests.
#pragma once
#include <string_view>

#include "pubcore/epub.hpp"

namespace pubcore::epub {

// One `ol` of a navigation document → items array (possibly empty).
json parse_toc_ol(const xml::Node& ol, std::string_view base);
// The child `navPoint` elements of `parent` → items array (possibly empty).
json parse_nav_points(const xml::Node& parent, std::string_view base);

}  // namespace pubcore::epub
