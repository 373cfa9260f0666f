// The completion token of the awaited socket and HTTP operations: the error comes back as the
// first element of a tuple instead of as an exception, so that the caller can tell a timeout, a
// reset and a refused connection apart without a try block around every step.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace net {

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace net
