/*
 * Pins the JSON form in which command errors are sent, and the text and code of an error made from
 * a system error code. One table pairs each error with its exact serialised text, so a changed
 * code, message or parameter fails under that row's name. Network errors go through
 * AppError::from, which picks the code from the kind of error and, for a prop's HTTP answer, from
 * its status and body. The other errors in the table are built directly.
 */
#include "commands/app_error.hpp"

#include <gtest/gtest.h>

namespace commands {
namespace {

using nlohmann::json;

struct ErrorCase {
  const char* name;
  AppError error;
  // A raw string ends at a bracket followed by a quote, so a text containing that pair needs a
  // delimiter of its own, as the bluetooth row has with `j`.
  const char* json_text;  // the serialised form, byte for byte
};

// The json type sorts object keys, so each expected text lists them alphabetically: the coded row
// gives `n` before `controller` and expects them the other way round. Null params come out as an
// empty object.
TEST(AppError, SerialisesCodeMessageAndParamsInKeyOrder) {
  const ErrorCase cases[] = {
      {"no show", AppError::NoShow{}, R"({"code":"no_show","message":"no show is open","params":{}})"},
      {"other", AppError::Other{"stop the running show first"},
       R"({"code":"other","message":"stop the running show first","params":{}})"},
      {"json at line 0", AppError::Json{"unexpected end", 0, 0},
       R"({"code":"io","message":"unexpected end","params":{"detail":"unexpected end"}})"},
      {"json at line 3", AppError::Json{"expected value", 3, 7},
       R"({"code":"io","message":"expected value at line 3 column 7","params":{"detail":"expected value at line 3 column 7"}})"},
      {"io", AppError::Io{{}, "permission denied"},
       R"({"code":"io","message":"permission denied","params":{"detail":"permission denied"}})"},
      {"invalid show", AppError::InvalidShow{"bad blob"},
       R"({"code":"invalid_show","message":"invalid show: bad blob","params":{"detail":"bad blob"}})"},
      {"audio", AppError::Audio{"no device"},
       R"({"code":"audio","message":"audio: no device","params":{"detail":"no device"}})"},
      {"show not found", AppError::ShowNotFound{"ab12"},
       R"({"code":"show_not_found","message":"show not found: ab12","params":{"id":"ab12"}})"},
      {"unknown device as given", AppError::UnknownDevice{" aa-bb "},
       R"({"code":"unknown_device","message":"unknown device  aa-bb ","params":{"device":" aa-bb "}})"},
      {"download", AppError::Download{"404"},
       R"({"code":"download","message":"download failed: 404","params":{"detail":"404"}})"},
      {"bluetooth", AppError::Bluetooth{"SSID is too long (max 255 bytes)"},
       R"j({"code":"bluetooth","message":"bluetooth: SSID is too long (max 255 bytes)","params":{"detail":"SSID is too long (max 255 bytes)"}})j"},
      {"coded", AppError::Coded{"show_running_foreign", json{{"n", 3}, {"controller", "0000abcd"}}, "busy"},
       R"({"code":"show_running_foreign","message":"busy","params":{"controller":"0000abcd","n":3}})"},
      {"coded null params", AppError::Coded{"x", nullptr, "m"}, R"({"code":"x","message":"m","params":{}})"},
      {"409 show playing", AppError::from(net::NetError::Device{409, "busy: show playing now"}),
       R"({"code":"net_busy_playing","message":"network: device returned 409: busy: show playing now","params":{"detail":"busy: show playing now"}})"},
      {"409 other", AppError::from(net::NetError::Device{409, "Show Playing"}),
       R"({"code":"net_busy","message":"network: device returned 409: Show Playing","params":{"detail":"Show Playing"}})"},
      {"401 drops body", AppError::from(net::NetError::Device{401, "nonce"}),
       R"({"code":"net_unauthorized","message":"network: device returned 401: nonce","params":{}})"},
      {"403", AppError::from(net::NetError::Device{403, "no"}),
       R"({"code":"net_forbidden","message":"network: device returned 403: no","params":{"detail":"no"}})"},
      {"500 status is a number", AppError::from(net::NetError::Device{500, "oops"}),
       R"({"code":"net_device","message":"network: device returned 500: oops","params":{"detail":"oops","status":500}})"},
      {"http", AppError::from(net::NetError::Http{"refused"}),
       R"({"code":"net_unreachable","message":"network: http: refused","params":{"detail":"refused"}})"},
      {"timeout", AppError::from(net::NetError::Timeout{"2 s"}),
       R"({"code":"net_timeout","message":"network: timeout: 2 s","params":{"detail":"2 s"}})"},
      {"net unknown device", AppError::from(net::NetError::UnknownDevice{"AA:BB:CC:DD:EE:FF"}),
       R"({"code":"unknown_device","message":"network: unknown device AA:BB:CC:DD:EE:FF","params":{"device":"AA:BB:CC:DD:EE:FF"}})"},
      {"protocol", AppError::from(net::NetError::Protocol{"bad tag"}),
       R"({"code":"net_protocol","message":"network: protocol: bad tag","params":{"detail":"bad tag"}})"},
      {"port owner unknown", AppError::from(net::NetError::PortInUse{"port 45455 is in use", {}, {}, 45455}),
       R"({"code":"port_in_use","message":"network: port 45455 is in use","params":{"owner":"","port":45455}})"},
      {"port owner known", AppError::from(net::NetError::PortInUse{"taken", "qlcplus", 77, 45455}),
       R"({"code":"port_in_use","message":"network: taken","params":{"owner":"qlcplus","port":45455}})"},
      {"firmware too old", AppError::from(net::NetError::FirmwareTooOld{"update the prop"}),
       R"({"code":"net_fw_too_old","message":"network: update the prop","params":{}})"},
  };
  for (const ErrorCase& c : cases) {
    // Comparing the dumped text rather than parsed JSON also catches a change in key order, or a
    // status sent as "500" instead of 500.
    EXPECT_EQ(serialize_app_error(c.error).dump(), c.json_text) << c.name;
  }
}

// The system's wording differs between platforms, so the expected text is taken from the same
// error code instead of being written out. The code is still the fixed "io".
TEST(AppError, IoErrorWithoutTextUsesTheSystemMessage) {
  const auto error = AppError::from(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(fmt_app_error(error), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(app_error_code_params(error).code, "io");
}

}  // namespace
}  // namespace commands
