/*
 * Chooses the AppError by HTTP status; errors without a status, such as a Protocol error, are not
 * Device errors and fall through to network.
 */
#include "provision/radio_http.hpp"

#include "propapi/device_http.hpp"

namespace provision {

core::AppError map_radio_http_error(const net::NetError& error) {
  if (const auto* device = error.get_if<net::NetError::Device>()) {
    if (device->status == 409) return core::AppError::other(device->text);
    if (device->status == 401) return core::AppError::other(propapi::describe_device_http_error(error));
  }
  return core::AppError::network(error);
}

}  // namespace provision
