// The events of the back end that the page listens to, with their payloads' types.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "controller/status_records.hpp"
#include "core/status_tables.hpp"
#include "fleet/net_status_records.hpp"
#include "library/show_entry.hpp"
#include "library/show_summary.hpp"
#include "sim/vdev.hpp"

namespace commands {

namespace {

// lf://log: one line the user also sees.
struct LogLine {
  std::string level;
  std::string message;
};
// Gives the field names of the payload as the page sees them; renaming a member leaves them
// unchanged, since the names are spelled here. kFields is static so that it outlives the call.
records::Record describe_record(records::Tag<LogLine>) {
  static constexpr records::Field kFields[] = {records::field<&LogLine::level>("level"),
                                               records::field<&LogLine::message>("message")};
  return {"LogLine", kFields};
}

// Wraps type_of in a plain function, so that a row of kEvents can hold an address and the table
// can be constexpr. The type is described only when that pointer is called.
template <class T>
records::Type payload() {
  return records::type_of<T>();
}

using Raw = nlohmann::json;

constexpr EventInfo kEvents[] = {
    {"lf://devices", &payload<std::vector<controller::DeviceRow>>},
    {"lf://transport", &payload<controller::PlaybackState>},
    {"lf://session", &payload<std::optional<library::ShowSummary>>},
    {"lf://uploads", &payload<std::vector<core::UploadProgress>>},
    {"lf://profiles", &payload<std::vector<core::ProfileStatus>>},
    {"lf://net", &payload<controller::PortStatus>},
    {"lf://library", &payload<std::vector<library::ShowEntry>>},
    {"lf://log", &payload<LogLine>},
    {"lf-mobile://open-file", &payload<std::string>},
    {"lf://close-requested", &payload<std::nullptr_t>},
    {"lf://vdev", &payload<std::optional<sim::VdevStatus>>},
    {"lf://showctl", &payload<Raw>},
    {"lf://chase", &payload<Raw>},
    {"lf://setlists", &payload<Raw>},
    {"lf://setrun", &payload<Raw>},
    {"lf://setlist-preflight", &payload<Raw>},
    {"lf://remote-host", &payload<Raw>},
    {"lf://remote", &payload<Raw>},
    {"lf://jam", &payload<Raw>},
    {"lf://health", &payload<Raw>},
    {"lf://ownership", &payload<Raw>},
    {"lf://reattach", &payload<Raw>},
};

}  // namespace

// Views the constant array itself, so the span stays valid for the whole run.
std::span<const EventInfo> event_table() {
  return kEvents;
}

}  // namespace commands
