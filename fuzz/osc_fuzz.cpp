// One OSC datagram as the show-control listener takes it: walked into messages (bundles nested
// depth first), each message read as a command and made into its `lf://osc` log entry. The log
// entry (when its texts are UTF-8: the writer repairs the rest) and the command must write and
// read back as themselves, and a message of plain argument types must encode and walk back as
// itself.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "base/utf8.hpp"
#include "live/osc_codec.hpp"
#include "live/osc_command.hpp"
#include "live/osc_log_entry.hpp"
#include "records/record.hpp"

namespace {

using namespace live;

void require(bool ok) {
  if (!ok) std::abort();
}

// Whether encoding gives back this very message: every argument of a type the codec writes, no
// NaN (which never equals itself), and an address that does not read as a bundle.
bool encodes_as_itself(const OscMessage& m) {
  if (m.address.starts_with('#')) return false;
  for (const OscArg& arg : m.args) {
    if (std::holds_alternative<OscOtherArg>(arg)) return false;
    if (const float* f = std::get_if<float>(&arg); f && std::isnan(*f)) return false;
    if (const double* d = std::get_if<double>(&arg); d && std::isnan(*d)) return false;
  }
  return true;
}

bool texts_are_utf8(const OscMessage& m) {
  if (!base::is_valid_utf8(m.address)) return false;
  for (const OscArg& arg : m.args) {
    if (const std::string* s = std::get_if<std::string>(&arg); s && !base::is_valid_utf8(*s)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto messages = walk_osc_packet(std::span(data, size));
  if (!messages) return 0;
  for (const OscMessage& m : *messages) {
    OscLogEntry entry;
    entry.from = "127.0.0.1:9000";
    entry.address = m.address;
    entry.args = osc_log_args(m);
    require(entry.args.is_array() && entry.args.size() == m.args.size());
    entry.command = parse_osc_command(m);
    entry.applied = entry.command.has_value();
    if (texts_are_utf8(m)) require(records::read_text<OscLogEntry>(records::to_compact(entry)) == entry);
    if (entry.command) {
      const auto command = records::read_text<OscCommand>(records::to_compact(*entry.command));
      require(command && *command == *entry.command);
    }
    if (encodes_as_itself(m)) {
      const auto again = walk_osc_packet(encode_osc_message(m));
      require(again && again->size() == 1 && again->front() == m);
    }
  }
  return 0;
}
