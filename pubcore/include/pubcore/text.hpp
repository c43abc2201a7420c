// Text helpers shared by the readers and the application: UTF-8 validity and repair.
#pragma once
#include <string>
#include <string_view>

namespace pubcore::text {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The bytes read as UTF-8, each maximal invalid subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace pubcore::text
