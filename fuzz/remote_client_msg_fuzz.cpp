// Reads arbitrary text as a remote-control ClientMsg and round-trips whatever reads.
#include "fuzz/remote_messages.hpp"
#include "remote/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_remote::read_and_round_trip<remote::ClientMsg>(
      data, size, [](std::string_view text) { return remote::read_client_msg_json(text); },
      [](const remote::ClientMsg& value) { return remote::write_client_msg_json(value); });
  return 0;
}
