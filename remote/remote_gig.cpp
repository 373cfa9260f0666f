/*
 * Ties the RemoteClient's lifetime to the program's: builds it with callbacks that reach the Core
 * through weak references, puts it in the gig state and leaves a shutdown step behind. Once the
 * Core is gone, the callbacks report no key and drop events.
 */
#include "remote/remote_gig.hpp"

#include <utility>

#include "core/event_sink.hpp"
#include "core/exit_steps.hpp"

namespace remote {

void start_remote_client(gig::GigState& gig, const std::shared_ptr<core::Core>& core, RemoteClientDeps deps) {
  std::weak_ptr<core::Core> weak = core;
  NetworkKeyLookup network_key = [weak]() -> std::optional<Key32> {
    const auto c = weak.lock();
    if (!c) return std::nullopt;
    const auto stored = c->net_key.get();
    if (!stored) return std::nullopt;
    return stored->key;
  };
  EventEmitter emit = [weak](std::string_view name, const nlohmann::json& payload) {
    if (const auto c = weak.lock()) c->events->emit(name, payload);
  };
  if (deps.runtime == nullptr) deps.runtime = core->loop_runtime;
  auto client =
      create_remote_client(gig.data_dir, gig.controller_id, gig::gig_settings_snapshot(gig).remote.name,
                           std::move(network_key), std::move(emit), std::move(deps));
  // When the slot refuses the client, no exit step is registered and this one is dropped.
  if (!gig.remote_client.set(client)) return;
  std::weak_ptr<RemoteClient> weak_client = client;
  core->exit_steps->add_shutdown_step(core::ShutdownStage::remote_client, "remote client", [weak_client] {
    const auto c = weak_client.lock();
    if (!c) return;
    c->stop_remote_link();
    c->flush_saves();
  });
}

gig::RemoteClientStart program_remote_client_start() {
  // The returned function owns the store; deps gets only a raw pointer, so the store lasts as long
  // as a copy of that function does.
  std::shared_ptr<controller::CredentialStore> credentials = controller::make_secret_service_store();
  return [credentials](gig::GigState& gig, const std::shared_ptr<core::Core>& core) {
    RemoteClientDeps deps;
    deps.credentials = credentials.get();
    start_remote_client(gig, core, std::move(deps));
  };
}

const std::shared_ptr<RemoteClient>& remote_client_of(core::Core& core) {
  return gig::gig_state(core).remote_client.get();
}

}  // namespace remote
