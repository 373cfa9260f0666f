// Random ids as lower-case hexadecimal text, from the secure random source. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace gig {

// 2 * `bytes` lower-case hexadecimal digits. Should the secure source fail to seed, the digits come
// from std::random_device: these ids must be unique, not secret.
std::string random_hex_id(std::size_t bytes);

}  // namespace gig
