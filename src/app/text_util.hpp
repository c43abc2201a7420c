// Small text helpers shared by the application core.
#pragma once
#include <string>
#include <string_view>

namespace app_lib {

// The bytes read as UTF-8; each maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace app_lib
