// AppError: the one error of the back end. Every core operation that can fail answers its result
// or an AppError; the front end receives it as {code, message, params}, and wherever a failure is
// shown as text (log lines, lf://log, the start-up failure) its message is used. Lower errors (the
// OS, the JSON reader, NetError, the library's errors) convert without losing their text.
//
// Plain values: copy and move them between threads freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

#include "library/library_error.hpp"
#include "net/net_error.hpp"
#include "records/record.hpp"

namespace core {

struct AppError {
  enum class Kind : std::uint8_t {
    io,              // text: the I/O error's text
    json,            // text: the description; line/column where known (line 0: none)
    invalid_show,    // text
    net,             // net: the NetError
    audio,           // text
    no_show,         // no payload
    show_not_found,  // text: the id as given
    unknown_device,  // text: the MAC or name as given
    download,        // text
    bluetooth,       // text
    coded,           // code, params (compact JSON text), text: the message
    other,           // text: the whole message
  };

  Kind kind = Kind::other;
  std::string text;
  std::size_t line = 0;
  std::size_t column = 0;
  std::optional<net::NetError> net;
  std::string code;         // Kind::coded only
  std::string params_json;  // Kind::coded only: the parameter value as JSON text

  static AppError io(std::string os_text) { return {Kind::io, std::move(os_text), 0, 0, {}, {}, {}}; }
  static AppError io(const std::error_code& error) { return io(error.message()); }
  static AppError json(const records::ReadError& error) {
    return {Kind::json, error.description, error.line, error.column, {}, {}, {}};
  }
  static AppError network(net::NetError error) { return {Kind::net, {}, 0, 0, std::move(error), {}, {}}; }
  static AppError no_show() { return {Kind::no_show, {}, 0, 0, {}, {}, {}}; }
  static AppError unknown_device(std::string_view given) {
    return {Kind::unknown_device, std::string(given), 0, 0, {}, {}, {}};
  }
  static AppError other(std::string message) { return {Kind::other, std::move(message), 0, 0, {}, {}, {}}; }
  static AppError of(Kind kind, std::string text) { return {kind, std::move(text), 0, 0, {}, {}, {}}; }
  // `params_json` must be valid JSON text (an object, by its producers' habit).
  static AppError coded(std::string code, std::string params_json, std::string message) {
    return {Kind::coded, std::move(message), 0, 0, {}, std::move(code), std::move(params_json)};
  }
  // The library's error passes through with its own code; an error of the core that a library
  // operation handed on (passed_on) comes back unchanged.
  static AppError from_library(const library::LibraryError& error);
};

// The message: "no show is open", "unknown device " + text, "network: " + the NetError's text...
std::string fmt_app_error(const AppError& error);
// The stable snake_case code ("io", "net_busy_playing", "port_in_use", ...).
std::string app_error_code(const AppError& error);
// The parameter object (an empty object for kinds without parameters, never null).
nlohmann::json app_error_params(const AppError& error);
// {"code", "message", "params"}, members in ascending key order.
nlohmann::json serialize_app_error(const AppError& error);

}  // namespace core
