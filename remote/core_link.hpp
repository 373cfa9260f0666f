// How the remote-control host reaches the Core: the RemoteHostLink over the gig part's handle,
// which holds the Core only weakly, so remote control never keeps the Core alive and every
// operation has an answer once it is gone (state null, commands "shutting down", no key, events
// dropped). Also the wiring that makes the host at start-up and starts the server when remote
// control is enabled.
//
// Any thread; commands run as tasks of the Core's runtime.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "gig/gig_state.hpp"
#include "remote/remote_host.hpp"

namespace remote {

inline constexpr std::string_view kShuttingDownText = "shutting down";
inline constexpr std::string_view kBadBrightnessText = "bad brightness";

class CoreRemoteLink final : public RemoteHostLink {
 public:
  explicit CoreRemoteLink(std::shared_ptr<gig::GigHostHandle> handle) : handle_(std::move(handle)) {}

  nlohmann::json state_snapshot() override;
  void execute_remote_command(const RemoteCommand& command,
                              std::function<void(std::expected<void, std::string>)> done) override;
  std::optional<Key32> network_key() override;
  void emit_event(std::string_view name, const nlohmann::json& payload) override;

 private:
  std::shared_ptr<gig::GigHostHandle> handle_;
};

// One remote command on the Core. next and prev answer the refusals already known (no run, the
// last or first show, a preparation under way) before their step is started as a job of its own;
// the step's own failure goes to the log.
boost::asio::awaitable<std::expected<void, std::string>> run_remote_command(std::shared_ptr<core::Core> core,
                                                                            RemoteCommand command);

// The gig part's hooks of remote control: the host made from the gig handle (with the exit step
// that stops its server) and, when enabled, the server started as a task.
gig::RemoteHooks program_remote_hooks();

}  // namespace remote
