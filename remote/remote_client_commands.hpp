// What the front end's remote-side commands do on the RemoteClient: connect to a primary (by its
// id or by an address), hand one command to the link and wait for its answer, find primaries on
// the network, and forget one. The command glue (commands/) reads the arguments and calls these.
//
// Each runs on its caller's task (connect, command, discover) or thread (forget) and holds no lock
// of the client across a wait.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/mdns_discovery.hpp"
#include "core/app_error.hpp"
#include "records/record.hpp"
#include "remote/remote_client.hpp"

namespace remote {

inline constexpr std::chrono::seconds kCommandAnswerTimeout{4};
inline constexpr std::chrono::milliseconds kDiscoverDefault{2500};
inline constexpr std::chrono::milliseconds kDiscoverShortest{500};
inline constexpr std::chrono::milliseconds kDiscoverLongest{10000};

// One primary that can be offered to the user.
struct RemoteHostRow {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  bool keyed = false;
  std::optional<std::string> key_fingerprint;
  bool paired = false;
  bool online = false;
  friend bool operator==(const RemoteHostRow&, const RemoteHostRow&) = default;
};
records::Record describe_record(records::Tag<RemoteHostRow>);

struct RemoteConnectArgs {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> code;
  std::optional<std::string> id;
};

// `settings_name` is the name of the saved remote-control settings: the name shown to primaries.
boost::asio::awaitable<std::expected<RemoteClientStatus, core::AppError>> remote_connect_body(
    std::shared_ptr<RemoteClient> client, std::string settings_name, RemoteConnectArgs args);

// Queues the command and waits at most 4 s, from the call, for room in the queue and the answer.
boost::asio::awaitable<std::expected<void, core::AppError>> remote_command_body(
    std::shared_ptr<RemoteClient> client, RemoteCommand command);

// The blocking browse for other instances, for the wait given.
using ControllerBrowse =
    std::function<std::expected<std::vector<controller::DiscoveredController>, std::string>(
        std::chrono::milliseconds)>;

// 2.5 s for none, else clamped to 0.5 to 10 s.
std::chrono::milliseconds remote_discover_wait(std::optional<std::uint32_t> timeout_ms);

// Runs `browse` (when `announce` is set) on a worker for blocking work, then lists what it found
// apart from this instance, then every paired primary not found.
boost::asio::awaitable<std::vector<RemoteHostRow>> remote_discover_body(
    std::shared_ptr<RemoteClient> client, std::optional<std::uint32_t> timeout_ms, bool announce,
    ControllerBrowse browse);

// The rows of one discovery from what the browse found.
std::vector<RemoteHostRow> remote_host_rows(const std::vector<controller::DiscoveredController>& found,
                                            std::string_view instance_id,
                                            const std::vector<PairedPrimaryView>& paired);

// Removes the primary, saves, and stops the link when it was that primary's. True when a record
// was removed.
bool remote_forget_body(RemoteClient& client, std::string_view id);

}  // namespace remote
