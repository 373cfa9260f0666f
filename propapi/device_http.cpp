/*
 * Turns calls on a prop into HTTP exchanges and their replies into JSON or a NetError. With a key,
 * device_auth_header runs first: it fetches a nonce, settles which MAC the peer has and makes a
 * token over the method and target, which the sender then attaches to the real request. The target
 * signed must be the target sent, so both senders have it complete before they ask for the token.
 * Replies are judged in one place, read_device_json_reply, and nothing is kept between calls.
 */
#include "propapi/device_http.hpp"

#include <memory>
#include <utility>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/sha256.hpp"
#include "proto/http_token.hpp"

namespace propapi {

namespace {

using Json = nlohmann::json;

net::NetError http_error(std::string text) {
  return net::NetError::Http{std::move(text)};
}

// Gives text that can be both parsed as JSON and quoted in an error, whatever bytes the prop sent.
std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  base::append_utf8_lossy(text, bytes);
  return text;
}

// The `mac` text of a reply object when it reads as a MAC.
std::optional<proto::MacAddress> mac_member(const Json& value) {
  // A reply can also be null (empty body) or a string (body that is not JSON), so the type is
  // tested before the lookup. The string test that follows matters too: get_ref throws when the
  // stored type differs.
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("mac");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return proto::parse_mac(it->get_ref<const std::string&>());
}

std::optional<proto::HttpNonce> nonce_member(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("nonce");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  // Blanks around the nonce are tolerated; text that then does not read as hex gives none, which
  // device_auth_header reports as an invalid nonce.
  return proto::parse_hex16(base::trim_unicode_whitespace(it->get_ref<const std::string&>()));
}

}  // namespace

net::HttpClient build_device_http_client(boost::asio::any_io_executor executor, runtime::TimerClock* clock) {
  return net::HttpClient(std::move(executor), net::HttpClientOptions{.connect_timeout = kDeviceConnectTimeout,
                                                                     .idle_timeout = kDeviceIdleTimeout,
                                                                     .clock = clock});
}

std::chrono::milliseconds device_upload_timeout(std::size_t body_bytes) {
  // An upload of 1 MiB (1048576 bytes) gets 20000 + 32768 = 52768 ms. The division rounds down, so
  // a body under 32 bytes gets just the 20 s.
  return std::chrono::milliseconds(20000) + std::chrono::milliseconds(body_bytes / 32);
}

std::expected<Json, net::NetError> read_device_json_reply(const net::HttpReply& reply) {
  const unsigned status = reply.status;
  const bool success = status >= 200 && status <= 299;
  const std::string text = lossy_utf8(reply.body);
  Json value;
  // With a blank body `value` stays null, so a success status without content is a success and not
  // a parse error.
  if (!base::trim_unicode_whitespace(text).empty()) {
    auto parsed = records::parse_json(text);
    if (parsed) {
      value = std::move(*parsed);
    } else if (parsed.error().description == records::kDepthLimitText) {
      // JSON, only too deep to read: said as such, not passed on as a text that is no JSON.
      std::string deep = "the reply nests JSON deeper than " + std::to_string(records::kMaxDepth) + " levels";
      if (success) return std::unexpected(net::NetError::Protocol{std::move(deep)});
      return std::unexpected(net::NetError::Device{static_cast<std::uint16_t>(status), std::move(deep)});
    } else {
      // A plain text such as OK is kept as a JSON string; callers that need an object must check
      // for one.
      value = Json(text);
    }
  }
  if (success) return value;
  // `message` views either `text` or the string inside `value`; both must stay unchanged until the
  // excerpt is taken.
  std::string_view message = text;
  if (value.is_object()) {
    const auto it = value.find("error");
    if (it != value.end() && it->is_string()) message = it->get_ref<const std::string&>();
  }
  // An error text quotes at most an excerpt of what the prop sent; with nothing sent, the status
  // line's reason (or the status's standard name) says what the status means.
  std::string said = base::text_excerpt(message);
  // An object whose `error` is blank also ends here, because `message` is then that member and no
  // longer the body.
  if (base::trim_unicode_whitespace(said).empty())
    said = reply.reason.empty() ? std::string(net::http_reason_phrase(status)) : reply.reason;
  return std::unexpected(net::NetError::Device{static_cast<std::uint16_t>(status), std::move(said)});
}

boost::asio::awaitable<std::expected<Json, net::NetError>> device_get_json(net::SocketAddress address,
                                                                           net::HttpClient client,
                                                                           std::string path) {
  net::HttpRequestSpec spec;
  spec.method = "GET";
  spec.target = std::move(path);
  spec.timeout = kDeviceGetTimeout;
  spec.reply_limit = kDeviceJsonReplyLimit;
  auto reply = co_await client.request(address, std::move(spec));
  if (!reply) co_return std::unexpected(http_error(std::move(reply.error())));
  co_return read_device_json_reply(*reply);
}

boost::asio::awaitable<std::expected<DeviceHttpInfo, net::NetError>> get_device_info(
    net::SocketAddress address, net::HttpClient client) {
  auto value = co_await device_get_json(address, client, "/api/info");
  if (!value) co_return std::unexpected(std::move(value.error()));
  auto info = deserialize_device_http_info_value(*value);
  // The reply was JSON and had a success status but the wrong shape, hence Protocol and not
  // Device.
  if (!info) co_return std::unexpected(net::NetError::Protocol{std::move(info.error())});
  co_return std::move(*info);
}

boost::asio::awaitable<std::expected<std::optional<std::string>, net::NetError>> device_auth_header(
    net::SocketAddress address, net::HttpClient client, proto::MacAddress mac, std::string method,
    std::string target, std::optional<proto::NetKey> key) {
  // Wrapping the MAC in a TokenPeer selects the other overload, which does the work for both kinds
  // of peer.
  co_return co_await device_auth_header(address, std::move(client), TokenPeer{mac}, std::move(method),
                                        std::move(target), std::move(key));
}

boost::asio::awaitable<std::expected<std::optional<std::string>, net::NetError>> device_auth_header(
    net::SocketAddress address, net::HttpClient client, TokenPeer peer, std::string method,
    std::string target, std::optional<proto::NetKey> key) {
  // Success holding an empty optional means "send no header". Callers must keep it apart from an
  // error, which means "send nothing at all".
  if (!key) co_return std::optional<std::string>{};

  auto reply = co_await device_get_json(address, client, "/api/nonce");
  if (!reply) {
    const auto* device = reply.error().get_if<net::NetError::Device>();
    // Only a 404 says that the endpoint does not exist; other statuses and transport failures pass
    // through unchanged.
    if (device != nullptr && device->status == 404) {
      co_return std::unexpected(net::NetError::FirmwareTooOld{std::string(kFirmwareTooOldText)});
    }
    co_return std::unexpected(std::move(reply.error()));
  }
  // A missing nonce is not refused yet. It is tested together with the MAC below, after the
  // fallback request has had its chance to supply the latter.
  const std::optional<proto::HttpNonce> nonce = nonce_member(*reply);
  std::optional<proto::MacAddress> claimed = mac_member(*reply);
  if (!claimed) {
    // Older firmware leaves the MAC out of the nonce reply; its info reply carries it. A failure
    // here only means the MAC stays unknown.
    auto info = co_await get_device_info(address, client);
    if (info) claimed = proto::parse_mac(info->mac);
  }
  if (!nonce || !claimed) co_return std::unexpected(net::NetError::Protocol{std::string(kInvalidNonceText)});
  if (const auto* mac = std::get_if<proto::MacAddress>(&peer)) {
    // The token is bound to the prop the device table names; a device at that address answering
    // for another MAC is some other prop, and signing for it would authorise the wrong one.
    if (*claimed != *mac) {
      co_return std::unexpected(net::NetError::Protocol{"the device at " + net::http_authority(address) +
                                                        " answers as " + proto::format_mac(*claimed) +
                                                        ", not as " + proto::format_mac(*mac)});
    }
  } else if (const auto& check = std::get<ClaimedMacCheck>(peer)) {
    // An empty check accepts the claimed MAC. A refusal goes to the caller as it is, before any
    // token is made.
    if (auto refusal = check(*claimed)) co_return std::unexpected(std::move(*refusal));
  }
  // For a peer given by MAC, `claimed` equals that MAC by now; for the other kind it is the MAC
  // the check let through.
  co_return proto::make_http_bearer_token(*key, *claimed, *nonce, method, target);
}

boost::asio::awaitable<std::expected<Json, net::NetError>> device_send_json_authed(
    net::HttpClient client, net::SocketAddress address, TokenPeer peer, std::string method,
    std::string target, std::string json_text, std::optional<proto::NetKey> key,
    std::chrono::milliseconds timeout) {
  // The method and target are passed as copies because the request below still needs them; the
  // peer and key are used up here.
  auto header = co_await device_auth_header(address, client, std::move(peer), method, target, std::move(key));
  if (!header) co_return std::unexpected(std::move(header.error()));

  net::HttpRequestSpec spec;
  spec.method = std::move(method);
  spec.target = std::move(target);
  spec.headers.push_back({"Content-Type", "application/json"});
  spec.body = net::SharedBytes::of(
      std::make_shared<const std::vector<std::uint8_t>>(json_text.begin(), json_text.end()));
  // This limit covers the request alone. The nonce request and the possible info request each have
  // kDeviceGetTimeout, so with the default timeout a call can take up to 5 + 5 + 10 = 20 s.
  spec.timeout = timeout;
  spec.reply_limit = kDeviceJsonReplyLimit;
  spec = with_auth_header(std::move(spec), *header);

  auto reply = co_await client.request(address, std::move(spec));
  if (!reply) co_return std::unexpected(http_error(std::move(reply.error())));
  co_return read_device_json_reply(*reply);
}

net::HttpRequestSpec with_auth_header(net::HttpRequestSpec request,
                                      const std::optional<std::string>& header) {
  // Without a header the request goes out with no Authorization at all, not with an empty one.
  if (header) request.headers.push_back({"Authorization", *header});
  return request;
}

std::string build_query_string(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // The first pair leaves at least "=" in `out`, so this test puts a separator before every
    // later pair, even after an empty key and value.
    if (!out.empty()) out += '&';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

QueryPairs firmware_upload_query(std::span<const std::uint8_t> image, bool force,
                                 const std::optional<std::array<std::uint8_t, 64>>& signature) {
  QueryPairs pairs;
  // The order of the pairs becomes the order in the target, which the token covers.
  pairs.emplace_back("sha256", crypto::sha256_hex(image));
  if (force) pairs.emplace_back("force", "1");
  if (signature) pairs.emplace_back("sig", base::to_hex(*signature));
  return pairs;
}

boost::asio::awaitable<std::expected<Json, net::NetError>> device_put_bytes_authed(
    net::SocketAddress address, net::HttpClient client, proto::MacAddress mac, std::string path,
    QueryPairs query, net::SharedBytes body, net::HttpProgressFn progress, std::optional<proto::NetKey> key) {
  // The query belongs to the signed target, so the target is finished before the token is
  // requested. An empty list adds no "?".
  std::string target = query.empty() ? std::move(path) : std::move(path) + "?" + build_query_string(query);
  // Read now because `body` is moved into the request below, while the time limit and the last
  // progress call still need its size.
  const std::uint64_t total = body.bytes.size();

  auto header = co_await device_auth_header(address, client, mac, "PUT", target, key);
  if (!header) co_return std::unexpected(std::move(header.error()));

  net::HttpRequestSpec spec;
  spec.method = "PUT";
  spec.target = std::move(target);
  spec.headers.push_back({"Content-Type", "application/octet-stream"});
  spec.body = std::move(body);
  spec.slice_size = kUploadSliceBytes;
  // Copied, not moved: the callback is used again after the reply.
  spec.on_slice = progress;
  spec.timeout = device_upload_timeout(static_cast<std::size_t>(total));
  spec.reply_limit = kDeviceJsonReplyLimit;
  spec = with_auth_header(std::move(spec), *header);

  auto reply = co_await client.request(address, std::move(spec));
  if (!reply) co_return std::unexpected(http_error(std::move(reply.error())));
  auto value = read_device_json_reply(*reply);
  if (!value) co_return std::unexpected(std::move(value.error()));
  // Reached only when the prop answered with a success status. The slices may already have
  // reported every byte as handed over, so callers should take the returned value, not the
  // progress, as proof of acceptance.
  if (progress) progress(total, total);
  co_return std::move(*value);
}

std::string describe_device_http_error(const net::NetError& error) {
  const auto* device = error.get_if<net::NetError::Device>();
  // Only a status the prop itself sent can mean a rejected key; the original error text stays in
  // the brackets.
  if (device != nullptr && device->status == 401) {
    return "network key rejected — set the show network's key in Settings (" + net::fmt_net_error(error) +
           ")";
  }
  return net::fmt_net_error(error);
}

std::string device_display_name(const std::optional<std::string>& name,
                                const std::optional<std::string>& fallback) {
  // An empty name counts as no name, so the fallback still gets its turn.
  if (name && !name->empty()) return *name;
  if (fallback && !fallback->empty()) return *fallback;
  return {};
}

}  // namespace propapi
