// Seeds of the show-network fuzz targets: one datagram of every kind, a few commands, the text
// messages of the old firmware line, and tagged datagrams with their faults.
#include <string>

#include "fuzz/tools/seeds.hpp"
#include "proto/auth.hpp"
#include "proto/msg.hpp"
#include "proto/testing/datagram_builder.hpp"

namespace fuzz_seeds {

Seeds datagram_seeds() {
  using proto::CmdArgs;
  std::vector<Seed> out;
  for (const proto::Message& m : proto::testing::sample_messages()) {
    // A sample that does not encode fails the whole corpus instead of leaving a gap in it.
    const auto bytes = proto::encode_datagram(proto::Packet{m, 1, 2, proto::kFlagAckRequested});
    if (!bytes)
      return std::unexpected("sample of kind " + std::to_string(proto::kind_of(m)) + " does not encode");
    // The kind number makes the file name, so two samples of one kind would land in the same file.
    out.push_back({"kind-" + std::to_string(proto::kind_of(m)), *bytes});
  }
  for (const CmdArgs& a : {CmdArgs(CmdArgs::SetName{"hoop"}), CmdArgs(CmdArgs::Test{2}),
                           CmdArgs(CmdArgs::SetTxPower{-4}), proto::make_scan_mode_cmd(1)}) {
    const auto bytes = proto::encode_datagram(proto::Packet{proto::Cmd{5, a}, 3, 4, 0});
    if (!bytes)
      return std::unexpected("command " + std::to_string(proto::cmd_code_of(a)) + " does not encode");
    out.push_back({"cmd-" + std::to_string(proto::cmd_code_of(a)), *bytes});
  }
  // The fuzz target also reads every input as an old-firmware text message.
  out.push_back({"legacy-number", bytes_of("1700000000123")});
  out.push_back({"legacy-p", bytes_of("P/7")});
  out.push_back({"legacy-c", bytes_of("C/12")});
  out.push_back({"legacy-s", bytes_of("S/net/key")});
  // The leading space and the newline belong to the input; bytes_of drops only the terminating
  // NUL.
  out.push_back({"legacy-mac", bytes_of(" 24:0A:C4:12:34:56\n")});
  return out;
}

Seeds tagged_datagram_seeds() {
  // The fuzz target's key: the bytes 0, 1, ..., 31.
  proto::NetKey key;
  // This must stay equal to fuzz_key() in tagged_datagram_fuzz.cpp. With another key the tagged
  // seeds would fail the tag check there, and none would start out in the branch for a valid tag.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  constexpr std::uint32_t kSender = 0x12345678;
  const auto tagged = [&key](const proto::Message& m, std::uint16_t flags) {
    return proto::encode_and_tag_datagram(proto::Packet{m, 1, kSender, flags}, key);
  };
  const auto live_end = tagged(proto::LiveEnd{}, 0);
  const auto sync_req = tagged(proto::SyncReq{42}, proto::kFlagAckRequested);
  const auto unknown = tagged(proto::Unknown{0x30, {0xDE, 0xAD, 0xBE, 0xEF, 0x00}}, 0);
  auto wrong_tag = tagged(proto::SyncReq{7}, 0);
  // Without a tag the keyed decode still succeeds, but with verified false; the fuzz target checks
  // this case apart from the tagged ones.
  const auto untagged = proto::encode_datagram(proto::Packet{proto::SyncReq{42}, 1, kSender, 0});
  // All five results are tested before the first is dereferenced below.
  if (!live_end || !sync_req || !unknown || !wrong_tag || !untagged)
    return std::unexpected("a tagged datagram seed does not encode");
  wrong_tag->back() = 0;  // the last tag byte changed
  // Cutting the last kTagSize bytes leaves the tagged flag set, so the datagram promises a tag it
  // does not carry. short_tagged then loses one byte more.
  Bytes missing_tag(live_end->begin(), live_end->end() - proto::kTagSize);
  Bytes short_tagged(missing_tag.begin(), missing_tag.end() - 1);
  return std::vector<Seed>{
      {"live-end", *live_end},   {"missing-tag", missing_tag}, {"short-tagged", short_tagged},
      {"sync-req", *sync_req},   {"unknown-kind", *unknown},   {"untagged", *untagged},
      {"wrong-tag", *wrong_tag},
  };
}

}  // namespace fuzz_seeds
