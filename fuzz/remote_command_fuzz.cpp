// Reads arbitrary text as a remote-control RemoteCommand and round-trips whatever reads.
#include "fuzz/remote_messages.hpp"
#include "remote/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_remote::read_and_round_trip<remote::RemoteCommand>(
      data, size, [](std::string_view text) { return remote::read_remote_command_json(text); },
      [](const remote::RemoteCommand& value) { return remote::write_remote_command_json(value); });
  return 0;
}
