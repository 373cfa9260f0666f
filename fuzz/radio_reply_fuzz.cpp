// Feeds every input as the body of a prop's successful reply to the radio readers: the settings,
// the write's result and the change argument. None may crash; whatever reads must read the same
// again from its written form, and a change that passes the checks must give a body that reads
// back as the same settings with a channel in 1..13 and no showbox mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "propapi/device_http.hpp"
#include "provision/radio_records.hpp"
#include "provision/radio_settings.hpp"
#include "records/record.hpp"

namespace {

template <class T, class Read>
void expect_round_trip(const nlohmann::json& value, Read read) {
  auto first = read(value);
  if (!first) return;
  auto again = read(records::to_value(*first));
  if (!again || !(*again == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  net::HttpReply reply;
  reply.status = 200;
  reply.body.assign(reinterpret_cast<const char*>(data), size);
  auto value = propapi::read_device_json_reply(reply);
  if (!value) return 0;
  expect_round_trip<provision::RadioSettings>(*value, provision::deserialize_radio_settings_value);
  expect_round_trip<provision::RadioPutResult>(*value, provision::deserialize_radio_put_result_value);
  expect_round_trip<provision::RadioChange>(*value, provision::radio_change_from_value);

  auto change = provision::radio_change_from_value(*value);
  if (!change) return 0;
  auto settings = provision::validate_radio_change(*change);
  if (!settings) return 0;
  if (settings->mode == controller::RadioMode::Showbox) std::abort();
  if (settings->channel && (*settings->channel < 1 || *settings->channel > 13)) std::abort();
  auto body = records::parse_json(provision::serialize_radio_settings_value(*settings));
  if (!body) std::abort();
  auto sent = records::read_value<provision::RadioWriteSettings>(*body);
  if (!sent || !(*sent == *settings)) std::abort();
  return 0;
}
