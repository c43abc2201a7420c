#include "app/size_option.hpp"

#include <locale.h>

#include <charconv>
#include <cstdlib>

namespace app_lib {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal floating-point number filling the whole text: an optional sign, digits with an
// optional fraction and exponent, or "inf", "infinity", "nan" in any case. No hexadecimal form.
std::optional<double> read_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars refuses what does not fit; decimal reading rounds it to infinity or to zero.
    // The matched text is well formed, so strtod in the C locale (whatever locale the program
    // runs under, a comma-decimal one included) gives that value.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string copy(s.data(), end);
    value = strtod_l(copy.c_str(), nullptr, c_locale);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (end != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::optional<std::string> size_option_value(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--size") {
      if (i + 1 < args.size()) return args[i + 1];
      continue;
    }
    if (a.starts_with("--size=")) return a.substr(7);
  }
  return std::nullopt;
}

std::optional<WindowSize> parse_size_value(std::string_view value) {
  auto sep = value.find_first_of("xX");
  if (sep == std::string_view::npos) return std::nullopt;
  auto w = read_number(trim(value.substr(0, sep)));
  auto h = read_number(trim(value.substr(sep + 1)));
  if (!w || !h) return std::nullopt;
  return WindowSize{*w, *h};
}

std::optional<WindowSize> size_from_args(const std::vector<std::string>& args) {
  auto value = size_option_value(args);
  if (!value) return std::nullopt;
  return parse_size_value(*value);
}

}  // namespace app_lib
