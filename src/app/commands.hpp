// The command table: every command the page can call, how its arguments are read and where it
// runs. `handle_command` (app.hpp) dispatches
// through it.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace app_lib {

// Where a command runs. Sync commands are answered before `handle_command` returns; the others
// are handed to the async run time and answered when they finish.
enum class Runs {
  Sync,
  // Commands that replace the open book: one at a time, in the order asked, off the window's
  // thread, so a download or a large book never freezes the window and an earlier slow opening
  // never overrides a later one.
  Opening,
  // Waits for a native dialog on a task thread.
  Dialog,
  // Slow work on the blocking pool.
  Blocking,
  // An opening whose long part (a download) runs on the blocking pool, so that other books open
  // meanwhile; only its last step, which replaces the open book, waits its turn among the
  // openings, and it is left out when another opening was asked after it.
  Download,
};

struct CommandInfo {
  std::string_view name;
  Runs runs;
};

// The fifteen commands, in table order.
std::span<const CommandInfo> command_table();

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

}  // namespace app_lib
