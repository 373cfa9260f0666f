/*
 * Picks the HTTP client for prop requests; one built here is not stored, so each call without a
 * shared client builds another.
 */
#include "controller/props_http.hpp"

#include <boost/asio/this_coro.hpp>

#include "controller/controller.hpp"
#include "propapi/device_http.hpp"

namespace controller {

boost::asio::awaitable<net::HttpClient> controller_http_client(const Controller& c) {
  if (c.http_client()) co_return *c.http_client();
  co_return propapi::build_device_http_client(co_await boost::asio::this_coro::executor);
}

}  // namespace controller
