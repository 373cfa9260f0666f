// Reads arbitrary text as a remote-control AckBody and round-trips whatever reads.
#include "fuzz/remote_messages.hpp"
#include "remote/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_remote::read_and_round_trip<remote::AckBody>(
      data, size, [](std::string_view text) { return remote::deserialize_ack_body_json(text); },
      [](const remote::AckBody& value) { return remote::write_ack_body_json(value); });
  return 0;
}
