// The command dispatcher: looks a call's name up in the program's command table (each command
// declared there once, with its kind, argument record, answer type and glue) and hands the call to
// that entry, which reads the arguments, runs the operation (inline on the calling thread, or as
// one task on the shared runtime) and answers exactly once.
//
// Commands whose subsystem is not part of this build still answer: with the AppError code
// "not_available" (parameter `command`) and the message "not available in this build: <name>".
//
// Threads: dispatch_invoke runs on the shell's UI thread. The context's references must outlive
// every async task it starts: the shell stops the runtime before it drops the application.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "commands/call.hpp"
#include "commands/command_table.hpp"

namespace runtime {
class Runtime;
}

namespace commands {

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
