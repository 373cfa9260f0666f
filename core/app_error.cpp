/*
 * Turns an AppError into what the front end and the logs use: one switch makes the message,
 * another the code with its JSON parameters, and the serializer joins the two. A network error
 * goes one level deeper, where the NetError alternative and, for a device reply, its HTTP status
 * choose the code. Library errors enter through a conversion from their codes to kinds.
 */
#include "core/app_error.hpp"

#include <any>

#include <nlohmann/json.hpp>

namespace core {

AppError AppError::from_library(const library::LibraryError& error) {
  using Code = library::LibraryError::Code;
  switch (error.code) {
    case Code::io:
      return io(error.detail);
    case Code::invalid_show:
      return of(Kind::invalid_show, error.detail);
    case Code::no_show:
      return no_show();
    case Code::show_not_found:
      return of(Kind::show_not_found, error.detail);
    case Code::other:
      return other(error.detail);
    case Code::passed_on:
      // The pointer form of any_cast gives null instead of throwing when core_error is empty or
      // holds another type; the detail text then becomes the message of a plain error.
      if (const auto* inner = std::any_cast<AppError>(&error.core_error)) return *inner;
      return other(error.detail);
  }
  return other(error.message());
}

std::string fmt_app_error(const AppError& e) {
  using K = AppError::Kind;
  switch (e.kind) {
    case K::io:
      return e.text;
    case K::json:
      if (e.line == 0) return e.text;
      return e.text + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
    case K::invalid_show:
      return "invalid show: " + e.text;
    case K::net:
      return "network: " + (e.net ? net::fmt_net_error(*e.net) : std::string());
    case K::audio:
      return "audio: " + e.text;
    case K::no_show:
      return "no show is open";
    case K::show_not_found:
      return "show not found: " + e.text;
    case K::unknown_device:
      return "unknown device " + e.text;
    case K::download:
      return "download failed: " + e.text;
    case K::bluetooth:
      return "bluetooth: " + e.text;
    case K::coded:
    case K::other:
      return e.text;
  }
  return e.text;
}

namespace {

struct CodeParams {
  std::string code;
  // Starts as an object because a default json value is null, and kinds without parameters return
  // only a code.
  nlohmann::json params = nlohmann::json::object();
};

nlohmann::json detail(std::string text) {
  // The outer braces hold one key and value pair, which makes an object; single braces would give
  // a two-element array.
  return nlohmann::json{{"detail", std::move(text)}};
}

CodeParams net_code_params(const net::NetError& error) {
  using N = net::NetError;
  if (const auto* io = error.get_if<N::Io>()) return {"io", detail(io->error.message())};
  if (const auto* http = error.get_if<N::Http>()) return {"net_unreachable", detail(http->text)};
  if (const auto* device = error.get_if<N::Device>()) {
    switch (device->status) {
      case 401:
        return {"net_unauthorized"};
      case 403:
        return {"net_forbidden", detail(device->text)};
      case 409:
        // The match is on the reply's text and case-sensitive: a 409 without "show playing" in it
        // gives net_busy.
        return {device->text.find("show playing") != std::string::npos ? "net_busy_playing" : "net_busy",
                detail(device->text)};
      default:
        return {"net_device", nlohmann::json{{"detail", device->text}, {"status", device->status}}};
    }
  }
  if (const auto* timeout = error.get_if<N::Timeout>()) return {"net_timeout", detail(timeout->text)};
  if (const auto* unknown = error.get_if<N::UnknownDevice>()) {
    return {"unknown_device", nlohmann::json{{"device", unknown->text}}};
  }
  if (const auto* protocol = error.get_if<N::Protocol>()) return {"net_protocol", detail(protocol->text)};
  if (const auto* port = error.get_if<N::PortInUse>()) {
    return {"port_in_use", nlohmann::json{{"owner", port->owner_name.value_or("")}, {"port", port->port}}};
  }
  // An alternative not matched above ends here, so a new one in NetError needs its own branch
  // before this line.
  return {"net_fw_too_old"};
}

CodeParams code_params(const AppError& e) {
  using K = AppError::Kind;
  switch (e.kind) {
    case K::io:
      return {"io", detail(e.text)};
    case K::json:
      // Uses the formatted message because line and column have no parameters of their own and
      // would be lost.
      return {"io", detail(fmt_app_error(e))};
    case K::invalid_show:
      return {"invalid_show", detail(e.text)};
    case K::net:
      if (e.net) return net_code_params(*e.net);
      return {"net_protocol", detail("")};
    case K::audio:
      return {"audio", detail(e.text)};
    case K::no_show:
      return {"no_show"};
    case K::show_not_found:
      return {"show_not_found", nlohmann::json{{"id", e.text}}};
    case K::unknown_device:
      return {"unknown_device", nlohmann::json{{"device", e.text}}};
    case K::download:
      return {"download", detail(e.text)};
    case K::bluetooth:
      return {"bluetooth", detail(e.text)};
    case K::coded: {
      // With exceptions off, bad text gives a discarded value, replaced below by an empty object;
      // valid JSON that is not an object passes as it is.
      auto params = nlohmann::json::parse(e.params_json, nullptr, false);
      if (params.is_discarded()) params = nlohmann::json::object();
      return {e.code, std::move(params)};
    }
    case K::other:
      return {"other"};
  }
  return {"other"};
}

}  // namespace

std::string app_error_code(const AppError& error) {
  return code_params(error).code;
}

nlohmann::json app_error_params(const AppError& error) {
  return code_params(error).params;
}

nlohmann::json serialize_app_error(const AppError& error) {
  auto [code, params] = code_params(error);
  return nlohmann::json{
      {"code", std::move(code)}, {"message", fmt_app_error(error)}, {"params", std::move(params)}};
}

}  // namespace core
