/*
 * Turns an AppError into what the page receives: a stable code, a readable message and a params
 * object. The code and params come from app_error_code_params, which passes network errors on to
 * net_code_params, while the message comes separately from fmt_app_error. serialize_app_error
 * joins the two into one JSON object. A new kind of error therefore needs a case in both visits.
 */
#include "commands/app_error.hpp"

#include <fmt/format.h>

#include "base/overloaded.hpp"

namespace commands {

namespace {

using nlohmann::json;
using K = AppErrorKinds;

std::string io_text(const K::Io& e) {
  return e.text.empty() ? e.error.message() : e.text;
}

std::string json_text(const K::Json& e) {
  if (e.line == 0) return e.description;
  return fmt::format("{} at line {} column {}", e.description, e.line, e.column);
}

json detail(std::string text) {
  // The double braces make an object with one member; a single pair would make an array of two
  // strings.
  return json{{"detail", std::move(text)}};
}

CodeParams net_code_params(const net::NetError& error) {
  return error.visit(base::Overloaded{
      [](const net::NetError::Io& e) {
        return CodeParams{"io", detail(e.error.message())};
      },
      [](const net::NetError::Http& e) {
        return CodeParams{"net_unreachable", detail(e.text)};
      },
      [](const net::NetError::Device& e) {
        // Three statuses get codes of their own and the rest share net_device, which carries the
        // status as a number: 500 gives net_device with status 500. A 401 passes no detail in its
        // params.
        if (e.status == 401) return CodeParams{"net_unauthorized", json::object()};
        if (e.status == 403) return CodeParams{"net_forbidden", detail(e.text)};
        if (e.status == 409) {
          // The device's wording decides between the two codes. A 409 whose text contains "show
          // playing" in exactly this case gives net_busy_playing; different wording falls back to
          // net_busy.
          const bool playing = e.text.find("show playing") != std::string::npos;
          return CodeParams{playing ? "net_busy_playing" : "net_busy", detail(e.text)};
        }
        return CodeParams{"net_device", json{{"detail", e.text}, {"status", e.status}}};
      },
      [](const net::NetError::Timeout& e) {
        return CodeParams{"net_timeout", detail(e.text)};
      },
      [](const net::NetError::UnknownDevice& e) {
        return CodeParams{"unknown_device", json{{"device", e.text}}};
      },
      [](const net::NetError::Protocol& e) {
        return CodeParams{"net_protocol", detail(e.text)};
      },
      [](const net::NetError::PortInUse& e) {
        // An unknown owner becomes an empty string, so the key is present either way.
        return CodeParams{"port_in_use", json{{"owner", e.owner_name.value_or("")}, {"port", e.port}}};
      },
      [](const net::NetError::FirmwareTooOld&) {
        return CodeParams{"net_fw_too_old", json::object()};
      },
  });
}

}  // namespace

AppError AppError::from(const nlohmann::json::exception& error) {
  // nlohmann's parse errors carry a byte position, not a line; the text keeps it.
  return Json{error.what(), 0, 0};
}

CodeParams app_error_code_params(const AppError& error) {
  return error.visit(base::Overloaded{
      [](const K::Io& e) {
        return CodeParams{"io", detail(io_text(e))};
      },
      [](const K::Json& e) {
        // Shares the code "io" with file errors, so only the detail and the message tell the two
        // apart.
        return CodeParams{"io", detail(json_text(e))};
      },
      [](const K::InvalidShow& e) {
        return CodeParams{"invalid_show", detail(e.text)};
      },
      [](const K::Net& e) { return net_code_params(e.error); },
      [](const K::Audio& e) {
        return CodeParams{"audio", detail(e.text)};
      },
      [](const K::NoShow&) {
        return CodeParams{"no_show", json::object()};
      },
      [](const K::ShowNotFound& e) {
        return CodeParams{"show_not_found", json{{"id", e.id}}};
      },
      [](const K::UnknownDevice& e) {
        return CodeParams{"unknown_device", json{{"device", e.device}}};
      },
      [](const K::Download& e) {
        return CodeParams{"download", detail(e.text)};
      },
      [](const K::Bluetooth& e) {
        return CodeParams{"bluetooth", detail(e.text)};
      },
      [](const K::Coded& e) {
        // The error brings its own code and params, passed on unchanged; null params are replaced
        // later, in serialize_app_error.
        return CodeParams{e.code, e.params};
      },
      [](const K::Other&) {
        // Params stay empty here, so the error's text reaches the page only through the message.
        return CodeParams{"other", json::object()};
      },
  });
}

std::string fmt_app_error(const AppError& error) {
  return error.visit(base::Overloaded{
      [](const K::Io& e) { return io_text(e); },
      [](const K::Json& e) { return json_text(e); },
      [](const K::InvalidShow& e) { return "invalid show: " + e.text; },
      [](const K::Net& e) { return "network: " + net::fmt_net_error(e.error); },
      [](const K::Audio& e) { return "audio: " + e.text; },
      [](const K::NoShow&) { return std::string("no show is open"); },
      [](const K::ShowNotFound& e) { return "show not found: " + e.id; },
      [](const K::UnknownDevice& e) { return "unknown device " + e.device; },
      [](const K::Download& e) { return "download failed: " + e.text; },
      [](const K::Bluetooth& e) { return "bluetooth: " + e.text; },
      [](const K::Coded& e) { return e.message; },
      [](const K::Other& e) { return e.text; },
  });
}

nlohmann::json serialize_app_error(const AppError& error) {
  // nlohmann::json keeps object members sorted by key, which is the order the form asks for.
  CodeParams cp = app_error_code_params(error);
  // Replaces null so that the page gets {} and can look up keys without a check for null first.
  if (cp.params.is_null()) cp.params = json::object();
  return json{
      {"code", std::move(cp.code)}, {"message", fmt_app_error(error)}, {"params", std::move(cp.params)}};
}

}  // namespace commands
