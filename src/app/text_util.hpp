// Small text helpers shared by the application core.
#pragma once
#include <string>
#include <string_view>

namespace app_lib {

bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace app_lib
