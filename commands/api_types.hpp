// The page's API types, written from the command tables and the event table: one TypeScript
// interface per command (its arguments as the page sends them, and its answer), one per event
// (its payload), and one per record, enumeration and tagged union they use, each under the name
// it is declared with. The text depends on the tables only, so that a test can compare it with
// the committed file. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"

namespace commands {

struct ApiTable {
  std::string_view prefix;  // put before each name: "" or "plugin:lf-mobile|"
  std::string_view suffix;  // of the interface names: "Command", "PluginCommand"
  std::span<const CommandInfo> commands;
};

std::string write_api_types(std::span<const ApiTable> tables, std::span<const EventInfo> events);

}  // namespace commands
