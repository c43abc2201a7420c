// Small text helpers shared by the application core.
#pragma once
#include <string>
#include <string_view>

namespace app_lib {

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace app_lib
