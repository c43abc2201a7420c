// One shape for every fallible operation in the program: a value, or one error text.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace pubcore {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for returning an error text: `return fail("...");`
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

using Bytes = std::vector<std::uint8_t>;

}  // namespace pubcore
