// lf-api-types: writes the page's API types (web/app/binding/api.gen.ts) from the command tables
// of the program and of the companion plugin and from the event table.
//
//   lf-api-types <file>           writes the file
//   lf-api-types --check <file>   exits 1 (and says where) when the file differs from what it writes
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "commands/api_types.hpp"
#include "commands/dispatch.hpp"
#include "mobile-plugin/plugin_commands.hpp"

namespace {

std::string api_text() {
  const commands::ApiTable tables[] = {
      {"", "Command", commands::command_table()},
      {mobile_plugin::kCommandPrefix, "PluginCommand", mobile_plugin::plugin_command_table()},
  };
  return commands::write_api_types(tables, commands::event_table());
}

// The first line (from 1) where the two texts differ.
std::size_t first_difference(std::string_view a, std::string_view b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return line;
    if (a[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: lf-api-types [--check] <file>\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string text = api_text();
  if (check) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream committed;
    committed << in.rdbuf();
    if (!in || committed.str() != text) {
      std::cerr << path << ": differs from the command tables from line "
                << first_difference(committed.str(), text)
                << "; write it again with: cmake --build --preset dev --target api_types_write\n";
      return 1;
    }
    return 0;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
