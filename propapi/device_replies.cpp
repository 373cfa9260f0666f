/*
 * Maps two kinds of JSON reply onto C++ structs and answers questions about the parts that stay
 * raw JSON. The describe_record overloads tie key names to struct fields; both deserialize
 * functions go through read_reply, which hands the value to the records toolkit and reduces a
 * failure to its message text. The look-ups work later, on a finished DeviceHttpInfo: they fetch
 * one member of `security` or `show` and check its JSON type before taking the value out.
 */
#include "propapi/device_replies.hpp"

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "records/json_member.hpp"

#include <algorithm>

namespace propapi {

records::Record describe_record(records::Tag<DeviceHttpInfo>) {
  using R = DeviceHttpInfo;
  // The order of the rows matters, since an array reply is matched to the fields by position:
  // moving a row changes what such a reply means. Static storage lets the table outlive this call.
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::name>("name"),
      records::field<&R::fw>("fw"),
      records::field<&R::fw_build>("fw_build"),
      records::field<&R::hw>("hw"),
      records::field<&R::board>("board"),
      records::field<&R::profile_id>("profile_id"),
      records::field<&R::pixel_count>("pixel_count"),
      records::field<&R::led>("led"),
      records::field<&R::show>("show"),
      records::field<&R::storage>("storage"),
      records::field<&R::battery>("battery"),
      records::field<&R::rssi>("rssi"),
      records::field<&R::ip>("ip"),
      records::field<&R::uptime_s>("uptime_s"),
      records::field<&R::sync>("sync"),
      records::field<&R::security>("security"),
  };
  return {"DeviceHttpInfo", kFields};
}

records::Record describe_record(records::Tag<UploadResponse>) {
  using R = UploadResponse;
  static constexpr records::Field kFields[] = {
      records::field<&R::ok>("ok"),
      records::field<&R::build_id>("build_id"),
      records::field<&R::reboot_required>("reboot_required"),
      records::field<&R::staged>("staged"),
  };
  return {"UploadResponse", kFields};
}

namespace {

template <class T>
std::expected<T, std::string> read_reply(const nlohmann::json& value) {
  auto read = records::read_value<T>(value);
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

std::optional<bool> boolean_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = records::json_member(object, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace

std::expected<DeviceHttpInfo, std::string> deserialize_device_http_info_value(const nlohmann::json& value) {
  return read_reply<DeviceHttpInfo>(value);
}

std::expected<UploadResponse, std::string> deserialize_upload_response_value(const nlohmann::json& value) {
  return read_reply<UploadResponse>(value);
}

std::optional<bool> info_net_key_set(const DeviceHttpInfo& info) {
  return boolean_member(info.security, "net_key_set");
}
std::optional<bool> info_signed_ota(const DeviceHttpInfo& info) {
  return boolean_member(info.security, "signed_ota");
}

bool info_show_matches(const DeviceHttpInfo& info, std::string_view expected) {
  const nlohmann::json* hash = records::json_member(info.show, "sha256");
  if (hash == nullptr || !hash->is_string()) return false;
  // get_ref throws when the value is not a string, so the type check has to come first; the
  // reference then spares a copy of the text.
  const auto& text = hash->get_ref<const std::string&>();
  return base::hex_text_equal(text, expected);
}

std::optional<std::string> ota_pubkey_of(const DeviceHttpInfo& info) {
  const nlohmann::json* key = records::json_member(info.security, "ota_pubkey");
  if (key == nullptr || !key->is_string()) return std::nullopt;
  std::string text = key->get<std::string>();
  if (text.size() != 64) return std::nullopt;
  // With one letter case, callers can compare keys as plain text.
  return base::ascii_lower(text);
}

}  // namespace propapi
