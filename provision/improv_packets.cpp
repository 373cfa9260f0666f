/*
 * Builds and reads length-prefixed, checksummed byte packets and turns the related error values
 * and codes into text. The Wi-Fi and name builders check their field limits, pack the fields as
 * length-prefixed strings and pass them to build_improv_rpc, which adds the frame.
 * parse_improv_rpc_result undoes the same layout and uses the same checksum function. No state is
 * kept between calls.
 */
#include "provision/improv_packets.hpp"

#include <string>

#include "base/utf8.hpp"

namespace provision {

namespace {

// The sum is cut back to one byte at each step, so 0xFF plus 0x02 gives 0x01.
std::uint8_t improv_checksum(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  return sum;
}

ImprovRpcError too_long(std::string label, std::size_t limit) {
  return {ImprovRpcError::Kind::too_long, std::move(label), limit};
}

std::span<const std::uint8_t> bytes_of_text(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `text` must be at most 255 bytes, or the length byte would wrap and disagree with the bytes
// after it. The callers check limits of 32 and 64 first.
void append_length_prefixed(Bytes& out, std::string_view text) {
  out.push_back(static_cast<std::uint8_t>(text.size()));
  const auto bytes = bytes_of_text(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::expected<Bytes, ImprovRpcError> build_improv_rpc(std::uint8_t command,
                                                      std::span<const std::uint8_t> data) {
  if (data.size() > kImprovMaxData) return std::unexpected(too_long("RPC data", kImprovMaxData));
  Bytes packet;
  // Three bytes are added to the data: command, length and checksum.
  packet.reserve(data.size() + 3);
  packet.push_back(command);
  packet.push_back(static_cast<std::uint8_t>(data.size()));
  packet.insert(packet.end(), data.begin(), data.end());
  // The checksum is computed before push_back appends it, so it covers the command, the length and
  // the data but not itself.
  packet.push_back(improv_checksum(packet));
  return packet;
}

// For SSID "ab" and password "c" the packet is 01 05 02 61 62 01 63 2F: the bytes before the last
// add up to 0x12F, of which 0x2F is kept. An empty password is sent as a single zero length byte.
std::expected<Bytes, ImprovRpcError> build_improv_wifi_rpc(std::string_view ssid, std::string_view password) {
  if (ssid.empty()) return std::unexpected(ImprovRpcError{ImprovRpcError::Kind::empty, "SSID", 0});
  if (ssid.size() > kImprovMaxSsid) return std::unexpected(too_long("SSID", kImprovMaxSsid));
  if (password.size() > kImprovMaxPassword) return std::unexpected(too_long("password", kImprovMaxPassword));
  Bytes data;
  data.reserve(ssid.size() + password.size() + 2);
  append_length_prefixed(data, ssid);
  append_length_prefixed(data, password);
  // The data is at most 32 + 64 + 2 = 98 bytes here, well under the 255-byte limit.
  return build_improv_rpc(kImprovWifiSettings, data);
}

std::expected<Bytes, ImprovRpcError> build_improv_name_rpc(std::string_view name) {
  if (name.size() > kImprovMaxName) return std::unexpected(too_long("name", kImprovMaxName));
  Bytes data;
  append_length_prefixed(data, name);
  return build_improv_rpc(kImprovSetName, data);
}

// For example, 01 03 02 68 69 D7 has length 3 and checksum D7, and gives command 1 with the one
// string "hi".
std::expected<ImprovRpcResult, ImprovRpcError> parse_improv_rpc_result(std::span<const std::uint8_t> value) {
  const ImprovRpcError malformed{ImprovRpcError::Kind::malformed_result, {}, 0};
  // The shortest packet is command, length 0 and checksum; this test also makes reading value[1]
  // valid.
  if (value.size() < 3) return std::unexpected(malformed);
  const std::size_t length = value[1];
  if (value.size() < length + 3) return std::unexpected(malformed);
  if (improv_checksum(value.first(length + 2)) != value[length + 2]) {
    return std::unexpected(ImprovRpcError{ImprovRpcError::Kind::checksum_mismatch, {}, 0});
  }
  ImprovRpcResult result{value[0], {}};
  const auto data = value.subspan(2, length);
  std::size_t p = 0;
  while (p < length) {
    const std::size_t k = data[p];
    // The string may end exactly at the end of the data: with length 3 and p = 0, k = 2 fits (3 >
    // 3 is false) but k = 3 does not. A zero k adds an empty string and still moves p on by one.
    if (p + k + 1 > length) return std::unexpected(malformed);
    const auto bytes = data.subspan(p + 1, k);
    std::string text;
    base::append_utf8_lossy(text,
                            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    result.strings.push_back(std::move(text));
    p += k + 1;
  }
  return result;
}

std::string_view improv_error_state_text(std::uint8_t code) {
  switch (code) {
    case 0:
      return "no error";
    case 1:
      return "invalid RPC packet";
    case 2:
      return "unknown RPC command";
    case 3:
      return "unable to connect to the Wi-Fi network (check SSID / password)";
    case 4:
      return "not authorized (press the button on the prop)";
    case 5:
      return "bad hostname";
    default:
      return "unknown error";
  }
}

std::string fmt_improv_rpc_error(const ImprovRpcError& error) {
  switch (error.kind) {
    case ImprovRpcError::Kind::too_long:
      return error.label + " is too long (max " + std::to_string(error.limit) + " bytes)";
    case ImprovRpcError::Kind::empty:
      return error.label + " must not be empty";
    case ImprovRpcError::Kind::malformed_result:
      return "malformed RPC result";
    case ImprovRpcError::Kind::checksum_mismatch:
      return "RPC result checksum mismatch";
  }
  // Reached only when `kind` holds a value outside the enumeration; the switch has no default.
  return "malformed RPC result";
}

core::AppError format_improv_rpc_error(const ImprovRpcError& error) {
  return core::AppError::of(core::AppError::Kind::bluetooth, fmt_improv_rpc_error(error));
}

}  // namespace provision
