// The command table: every command the page can call, how its arguments are read and whether
// it is answered inline (sync) or from a task (async). `handle_command` (app.hpp) dispatches
// through it.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace app_lib {

enum class Runs { Sync, Async };

struct CommandInfo {
  std::string_view name;
  Runs runs;
};

// The fifteen commands, in table order.
std::span<const CommandInfo> command_table();
// The entry of this exact (case-sensitive) name, or nothing.
std::optional<CommandInfo> find_command(std::string_view name);

// Reads a command's arguments by key. Every error text names the key and the command.
class ArgReader {
 public:
  ArgReader(std::string_view command, const json& args) : command_(command), args_(args) {}
  Result<std::string> string(std::string_view key) const;
  // Absent or null reads as nothing.
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  // Any JSON number, narrowed to a 32-bit float.
  Result<float> f32(std::string_view key) const;

 private:
  const json* find(std::string_view key) const;
  std::string_view command_;
  const json& args_;
};

std::string missing_argument_text(std::string_view command, std::string_view key);
std::string mistyped_argument_text(std::string_view command, std::string_view key, std::string_view expected);
// The answer of a command whose body is not part of this build yet.
std::string not_supported_text(std::string_view command);

}  // namespace app_lib
