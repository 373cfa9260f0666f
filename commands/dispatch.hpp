// The command dispatcher: matches a call's name against the program's fixed set of command names
// and hands it to that command's glue, which reads the arguments, runs the operation (inline on
// the calling thread, or as one task on the shared runtime) and answers exactly once.
//
// Commands whose subsystem is not part of this build still answer: with the AppError code
// "not_available" (parameter `command`) and the message "not available in this build: <name>".
//
// Threads: dispatch_invoke runs on the shell's UI thread. The context's references must outlive
// every async task it starts: the shell stops the runtime before it drops the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "commands/call.hpp"

namespace runtime {
class Runtime;
}

namespace commands {

enum class CommandKind : std::uint8_t {
  sync,    // glue and operation run on the calling thread; answered before dispatch returns
  async,   // one task on the runtime per call
  inline_  // sync, with its glue inside the dispatcher
};

// The most a call's body may hold: a JSON call's arguments, a UI store document (at most 1 MiB of
// compact JSON, more as it may arrive written out), a file carried as the raw body.
inline constexpr std::size_t kArgsBodyLimit = std::size_t{1} << 20;
inline constexpr std::size_t kDocumentBodyLimit = std::size_t{4} << 20;
inline constexpr std::size_t kFileBodyLimit = std::size_t{256} << 20;

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  bool built;                               // false: answers "not available in this build"
  std::size_t body_limit = kArgsBodyLimit;  // bytes of the call's body, as the page sends it
};

// The fixed set, in the order the commands are grouped by subsystem.
std::span<const CommandInfo> command_table();
// The entry for `name` (exact, case-sensitive), or null.
const CommandInfo* find_command(std::string_view name);
// The body limit of the command `name`; kArgsBodyLimit for a name that is no command.
std::size_t command_body_limit(std::string_view name);

struct DispatchContext {
  AppHandle& app;
  const ManagedState& state;
  runtime::Runtime& runtime;
};

// True when `call.command` names a command: its glue now owns the answer. False: the call is
// untouched and unanswered (the shell answers with its not-found text).
bool dispatch_invoke(DispatchContext& context, Call& call);

}  // namespace commands
