/*
 * Brings a prop's stored device profile in line with the wanted one and reports the outcome as an
 * event. sync_device_profile owns the wanted profile and the MAC text, lets run_sync compare and
 * write, then turns its result into a ProfileSynced event before returning that same result. The
 * device table is consulted again between comparing and writing, so the write uses the address and
 * key known at that moment.
 */
#include "fleet/profile_sync.hpp"

#include <optional>

#include <fmt/format.h>

#include "fleet/json_put.hpp"
#include "propapi/device_http.hpp"
#include "propapi/profile_compare.hpp"

namespace fleet {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kProfilePath = "/api/profile";

using SyncResult = std::expected<bool, net::NetError>;

net::NetError unknown_device(const std::string& mac_text) {
  return net::NetError::UnknownDevice{mac_text};
}

// `mac_text` and `wanted` are references into the caller's coroutine frame, so the caller must
// await this to its end.
asio::awaitable<SyncResult> run_sync(controller::Controller& c, net::HttpClient client, proto::MacAddress mac,
                                     const std::string& mac_text, const nlohmann::json& wanted, bool force) {
  auto record = controller::controller_device_endpoint(c, mac);
  if (!record) co_return std::unexpected(unknown_device(mac_text));

  if (!force) {
    const net::SocketAddress address = record->ip.with_port(record->http_port);
    auto info = co_await propapi::get_device_info(address, client);
    if (!info) co_return std::unexpected(std::move(info.error()));
    auto current = co_await propapi::device_get_json(address, client, std::string(kProfilePath));
    // A failed profile read leaves `held` null and the sync goes on, unlike a failed info read,
    // which ends it.
    const nlohmann::json* held = current ? &*current : nullptr;
    if (!propapi::profile_differs(info->profile_id, info->pixel_count, held, wanted)) co_return false;
  }

  // The prop may have moved (or gone) while we compared.
  record = controller::controller_device_endpoint(c, mac);
  if (!record) co_return std::unexpected(unknown_device(mac_text));
  const net::SocketAddress address = record->ip.with_port(record->http_port);
  const std::optional<proto::NetKey> key = controller::key_for_device(c, mac);

  const std::string text = wanted.dump();
  // Measured in bytes of the text to be sent: 16384 still passes, 16385 is refused.
  if (text.size() > kMaxProfileBytes)
    co_return std::unexpected(
        net::NetError::Protocol{fmt::format("profile is {} bytes (max 16 KB)", text.size())});

  auto reply = co_await device_put_json_authed(std::move(client), address, mac, std::string(kProfilePath),
                                               text, key, kProfilePutTimeout);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return true;
}

}  // namespace

std::string profile_id_of(const nlohmann::json& profile) {
  if (!profile.is_object()) return {};
  const auto it = profile.find("id");
  return it != profile.end() && it->is_string() ? it->get<std::string>() : std::string();
}

asio::awaitable<SyncResult> sync_device_profile(controller::ControllerHandle c, net::HttpClient client,
                                                proto::MacAddress mac, nlohmann::json wanted, bool force) {
  const std::string mac_text = proto::format_mac(mac);
  SyncResult result = co_await run_sync(*c, std::move(client), mac, mac_text, wanted, force);
  // The flag is false both for a prop that already had the profile and for a failure; only the
  // error text set below tells the two apart.
  controller::event::ProfileSynced event{mac_text, profile_id_of(wanted), result.value_or(false),
                                         std::nullopt};
  if (!result) event.error = net::fmt_net_error(result.error());
  c->emit(std::move(event));
  co_return result;
}

}  // namespace fleet
