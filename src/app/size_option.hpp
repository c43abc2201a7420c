// The command-line option `--size WxH` (or `--size=WxH`) that resizes the window after creation.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

struct WindowSize {
  double width = 0;
  double height = 0;
};

// The value of the first usable size argument: "--size" followed by another argument, or
// "--size=" with the rest. An argument "--size" with nothing after it is passed over.
std::optional<std::string> size_option_value(const std::vector<std::string>& args);

// Splits at the first "x" or "X"; both parts, trimmed, must read as decimal numbers.
std::optional<WindowSize> parse_size_value(std::string_view value);

// Both steps; nothing means "keep the configured size".
std::optional<WindowSize> size_from_args(const std::vector<std::string>& args);

}  // namespace app_lib
