// The shape of a command table: each command declared once, with its name, its kind, its argument
// record, the type of its answer and the glue that runs it. The program's commands (dispatch.hpp)
// and the companion plugin's commands are tables of this shape; the dispatchers look a call's name
// up in them, and the page's API types are written from them (api_types.hpp).
//
// Entries are built by the helpers in glue.hpp; a table is built once, on first use, and lives
// to the end of the process. Everything here may be read from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "commands/call.hpp"
#include "records/record.hpp"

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

// Runs one call of a sync or inline command to its answer, on the calling thread.
using SyncRun = void (*)(AppHandle& app, const ManagedState& state, Call& call);
// Runs one call of an async command to its answer, as a task on the runtime; owns the call.
using AsyncRun = boost::asio::awaitable<void> (*)(AppHandle& app, const ManagedState& state, Call call);

// The body a command takes: a JSON object of its arguments, or a file's bytes (the raw body or
// {"b64": ...}, with the file's name in the request headers).
enum class BodyForm : std::uint8_t { arguments, file };

struct CommandInfo {
  std::string_view name;
  CommandKind kind = CommandKind::sync;
  bool built = false;                       // false: answers "not available in this build"
  std::size_t body_limit = kArgsBodyLimit;  // bytes of the call's body, as the page sends it
  BodyForm body = BodyForm::arguments;
  records::Record args;                 // the argument keys, in the order they are read
  records::Type (*answer)() = nullptr;  // the answer as written; null: raw bytes
  SyncRun run_sync = nullptr;           // sync and inline commands
  AsyncRun run_async = nullptr;         // async commands
};

// One event the back end sends to the page, with its payload's type.
struct EventInfo {
  std::string_view name;
  records::Type (*payload)() = nullptr;
};

// The entry for `name` in `table` (exact, case-sensitive), or null.
const CommandInfo* find_in(std::span<const CommandInfo> table, std::string_view name);

// The events of the back end that the page may listen to.
std::span<const EventInfo> event_table();

}  // namespace commands
