// Feeds every input as a prop's HTTP reply (first two bytes: the status, the rest: the body) to
// the reply reader and the info and upload record readers. None may crash; a success status must
// read to a value, any other to a device error carrying that status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "propapi/device_http.hpp"
#include "propapi/device_replies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  net::HttpReply reply;
  reply.status = 100u + (static_cast<unsigned>(data[0]) << 8 | data[1]) % 500u;
  reply.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto value = propapi::read_device_json_reply(reply);
  const bool success = reply.status >= 200 && reply.status <= 299;
  // A success status fails only for JSON nested too deep to read, as a protocol error.
  if (success && !value && value.error().kind() != net::NetError::Kind::Protocol) std::abort();
  if (!success && value) std::abort();
  if (!value) {
    if (success) return 0;
    const auto* device = value.error().get_if<net::NetError::Device>();
    if (device == nullptr || device->status != reply.status) std::abort();
    return 0;
  }
  (void)propapi::deserialize_device_http_info_value(*value);
  (void)propapi::deserialize_upload_response_value(*value);
  return 0;
}
