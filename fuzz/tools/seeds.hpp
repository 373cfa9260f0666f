// The seed corpora of the fuzz targets, made by code so that fuzz/corpus/ can be written again and
// checked against what is committed (write_seeds.cpp). Each maker returns the seeds of one corpus
// folder, or a text saying which seed no longer reads the way it was made to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_seeds {

using Bytes = std::vector<std::uint8_t>;

struct Seed {
  std::string name;  // file name inside the corpus folder
  Bytes bytes;
};

using Seeds = std::expected<std::vector<Seed>, std::string>;

// The bytes of a string literal, embedded NULs included, without the terminating NUL.
template <std::size_t N>
Bytes bytes_of(const char (&text)[N]) {
  return Bytes(text, text + N - 1);
}
inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// One maker per corpus folder, named after it.
Seeds datagram_seeds();
Seeds tagged_datagram_seeds();
Seeds lfsb_seeds();
Seeds bundle_seeds();
Seeds engine_open_render_seeds();
Seeds script_vm_seeds();
// The seeds written by hand (JSON files, HTTP header values, /proc tables, prop replies).
Seeds device_reply_seeds();
Seeds radio_reply_seeds();
Seeds gig_files_seeds();
Seeds identity_file_seeds();
// Show manifests for the jam scene bank and engine (jam_seeds.cpp).
Seeds jam_seeds();
Seeds improv_result_seeds();
// OSC datagrams and the show-control settings and DMX setups (showctl_seeds.cpp).
Seeds osc_seeds();
Seeds timecode_follow_seeds();
Seeds showctl_files_seeds();
Seeds key_files_seeds();
Seeds library_files_seeds();
Seeds proc_net_udp_seeds();
Seeds records_seeds();
Seeds remote_client_msg_seeds();
Seeds remote_server_msg_seeds();
Seeds remote_command_seeds();
Seeds remote_ack_body_seeds();
Seeds sim_http_seeds();
Seeds token_header_seeds();

}  // namespace fuzz_seeds
