/*
 * Builds the display text of a NetError by visiting its variant with one overload per kind.
 */
#include "net/net_error.hpp"

namespace net {

namespace {

// A kind added to the variant without an overload here does not compile. Status 404 with text "no
// file" reads "device returned 404: no file"; the last two kinds carry complete sentences and get
// no prefix.
struct DisplayText {
  std::string operator()(const NetError::Io& e) const { return "io: " + e.error.message(); }
  std::string operator()(const NetError::Http& e) const { return "http: " + e.text; }
  std::string operator()(const NetError::Device& e) const {
    return "device returned " + std::to_string(e.status) + ": " + e.text;
  }
  std::string operator()(const NetError::Timeout& e) const { return "timeout: " + e.text; }
  std::string operator()(const NetError::UnknownDevice& e) const { return "unknown device " + e.text; }
  std::string operator()(const NetError::Protocol& e) const { return "protocol: " + e.text; }
  std::string operator()(const NetError::PortInUse& e) const { return e.message; }
  std::string operator()(const NetError::FirmwareTooOld& e) const { return e.text; }
};

}  // namespace

std::string fmt_net_error(const NetError& error) {
  return std::visit(DisplayText{}, error.detail);
}

}  // namespace net
