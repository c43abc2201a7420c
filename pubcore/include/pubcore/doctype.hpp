// Markup documents as the web view receives them: the internal subset of a document type
// declaration is where a document declares entities, and entities that expand into each other
// turn a few kilobytes into gigabytes inside the view's XML parser. The subset is taken out
// before the view parses anything; the rest of the document stays byte for byte.
#pragma once
#include "pubcore/result.hpp"

namespace pubcore::doctype {

// The document without the "[...]" part of its document type declaration (a public or system
// identifier stays); the bytes unchanged when the prolog declares no internal subset. Comments
// and processing instructions before the declaration, and "]" or ">" inside quoted strings and
// comments of the subset, are read as an XML parser reads them. UTF-8 (and any encoding that
// keeps ASCII) and UTF-16 are read; a document in UTF-32 or EBCDIC, or one whose prolog cannot
// be read to its end, is an error text, never passed on.
Result<Bytes> without_internal_subset(Bytes document);

}  // namespace pubcore::doctype
