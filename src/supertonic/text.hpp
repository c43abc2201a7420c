// Text preparation for the speech engine: cutting long text into chunks the models can take, and
// reducing one chunk to the characters and spacing the model was trained on, wrapped in its
// language tags. Pure functions; lengths count Unicode code points, not bytes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pubcore/result.hpp"

namespace app_lib::supertonic {

using pubcore::Result;

// Cuts `text` into chunks of at most `max_chars` characters, preferring to cut after a comma, then
// after white space. A text that already fits is returned unchanged as the only chunk.
std::vector<std::string> chunk_text(std::string_view text, std::size_t max_chars);

// Normalises one chunk and wraps it as "<tag>text</tag>"; fails for a tag the model does not know.
Result<std::string> preprocess_text(std::string_view text, std::string_view tag);

// Whether `tag` is one of the model's language tags (case-sensitive).
bool is_supported_tag(std::string_view tag);

// UTF-8 <-> code points; invalid UTF-8 sequences become U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

}  // namespace app_lib::supertonic
