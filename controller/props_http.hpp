// The controller's HTTP client for the props: the one place that says which client a request to
// a prop goes through. The shared client the controller was started with (ControllerEnv;
// start_controller always gives one), or, for a controller made without one (tests), a props'
// client (propapi::build_device_http_client) made on the calling task's executor for that caller.
//
// Any task; the controller must outlive the call (the client it answers is a handle of its own).
#pragma once

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"

namespace controller {

class Controller;

boost::asio::awaitable<net::HttpClient> controller_http_client(const Controller& c);

}  // namespace controller
