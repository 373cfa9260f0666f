// The command table as one declaration per command: its argument record is read with the
// argument texts, and the page's API types follow from the table (a command added to it appears
// there with its arguments and answer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/api_types.hpp"
#include "commands/command_args.hpp"
#include "commands/core_commands.hpp"
#include "commands/dispatch.hpp"
#include "commands/glue.hpp"

namespace commands {
namespace {

using nlohmann::json;

Call args_call(Body body) {
  return Call{"some_command", std::move(body), {}, nullptr};
}

TEST(CommandTable, ArgumentRecordsAreReadWithTheArgumentTexts) {
  const std::string invalid = "invalid argument `macs` for command `some_command`: ";
  struct Case {
    Body body;
    std::string rejection;  // empty: read
  } flash[] = {
      {json{{"macs", json::array({"a", "b"})}, {"durationMs", 5}, {"color", 7}}, ""},
      {json{{"macs", "a"}, {"durationMs", 5}, {"color", 7}},
       invalid + "invalid type: a string, expected a sequence"},
      {json{{"macs", json::array({"a", 1})}}, invalid + "invalid value: 1, expected a string"},
      {json{{"macs", json::array()}, {"durationMs", -1}},
       "invalid argument `durationMs` for command `some_command`: invalid value: -1, expected an unsigned "
       "32-bit integer"},
      {json{{"macs", json::array()}, {"durationMs", 1}},
       "command `some_command` is missing the required key `color`"},
      {Bytes{1},
       "command `some_command` received a bytes payload where a value for the key `macs` was expected"},
  };
  for (const Case& c : flash) {
    auto read = read_args<FlashArgs>(args_call(c.body));
    if (c.rejection.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->macs, (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(read->color, 7u);
    } else {
      ASSERT_FALSE(read) << c.rejection;
      EXPECT_EQ(read.error(), c.rejection);
    }
  }
  // optional keys: absent and null are none; a value past the width is refused
  auto port = read_args<AddIpArgs>(args_call(json{{"ip", "10.0.0.2"}, {"httpPort", nullptr}}));
  ASSERT_TRUE(port);
  EXPECT_FALSE(port->http_port);
  EXPECT_EQ(
      read_args<AddIpArgs>(args_call(json{{"ip", "x"}, {"httpPort", 65536}})).error(),
      "invalid argument `httpPort` for command `some_command`: invalid value: 65536, expected an unsigned "
      "16-bit integer");
  // a key that must be present may be null; absent it is missing
  auto stored = read_args<KeyValueArgs>(args_call(json{{"key", "k"}, {"value", nullptr}}));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->value);
  EXPECT_EQ(read_args<KeyValueArgs>(args_call(json{{"key", "k"}})).error(),
            "command `some_command` is missing the required key `value`");
  // keys of a command not built yet are taken as they come, bytes body included
  EXPECT_TRUE((read_args<LaterArgs<"lane", "scene">>(args_call(Bytes{1}))));
}

std::string types_of(std::span<const CommandInfo> commands) {
  const ApiTable tables[] = {{"", "Command", commands}};
  return write_api_types(tables, event_table());
}

TEST(CommandTable, ACommandAddedToTheTableAppearsInThePageTypes) {
  std::vector<CommandInfo> commands(command_table().begin(), command_table().end());
  const std::string before = types_of(commands);
  EXPECT_EQ(before.find("TransportNudgeCommand"), std::string::npos);
  commands.push_back(on_core<&glue::transport_seek>("transport_nudge"));
  const std::string after = types_of(commands);
  EXPECT_NE(after.find("export interface TransportNudgeCommand {\n"
                       "  kind: 'sync';\n"
                       "  built: true;\n"
                       "  args: { ms: number };\n"
                       "  answer: PlaybackState;\n"
                       "}\n"),
            std::string::npos);
  EXPECT_NE(after.find("  transport_nudge: TransportNudgeCommand;\n"), std::string::npos);
}

TEST(CommandTable, EveryCommandAndEventHasItsInterface) {
  const std::string text = types_of(command_table());
  for (const CommandInfo& c : command_table()) {
    EXPECT_NE(text.find("  " + std::string(c.name) + ": "), std::string::npos) << c.name;
  }
  for (const EventInfo& e : event_table()) {
    EXPECT_NE(text.find("  '" + std::string(e.name) + "': "), std::string::npos) << e.name;
  }
  // the answers' records come with the keys the back end writes
  EXPECT_NE(text.find("export interface PlaybackState {\n  state: 'stop' | 'play' | 'pause' | 'live';\n"),
            std::string::npos);
  EXPECT_NE(text.find("  showTimeMs: number;\n"), std::string::npos);
  EXPECT_NE(text.find("  fallbackPort: number;\n"), std::string::npos);
  // raw-byte answers and file bodies
  EXPECT_NE(
      text.find("export interface LibraryBytesCommand {\n  kind: 'sync';\n  built: true;\n  args: { id: "
                "string };\n  answer: Uint8Array;\n"),
      std::string::npos);
  EXPECT_NE(text.find("  args: Uint8Array | { b64: string };\n  answer: ShowEntry;\n"), std::string::npos);
}

}  // namespace
}  // namespace commands
