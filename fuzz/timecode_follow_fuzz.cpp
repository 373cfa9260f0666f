// ArtTimeCode datagrams with arrival times into the timecode follower. The input is a list of
// steps: two bytes (little-endian) of time passing in units of 100 µs, then a control byte: 0x80
// runs the silence check; otherwise its low six bits are the length of the datagram that follows
// and 0x40 puts the ArtTimeCode header (ID, opcode, version) before those bytes. After every step
// the follower's state must hold together: the offset is the window's minimum and known exactly
// while locked or freewheeling, the window is never longer than its length, and the status reads
// back as itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "base/clock.hpp"
#include "live/timecode_follow.hpp"
#include "records/record.hpp"

namespace {

using namespace live;

void require(bool ok) {
  if (!ok) std::abort();
}

void check(FollowerCore& core, const TimecodeFollower& follower) {
  {
    std::lock_guard lock(core.mutex);
    const bool following = core.state == FollowerState::locked || core.state == FollowerState::freewheel;
    require(core.offset_known == following);
    require(core.window.size() <= std::max<std::uint64_t>(core.window_length, 1));
    if (core.offset_known)
      require(core.offset_us == *std::min_element(core.window.begin(), core.window.end()));
  }
  const FollowerStatus st = timecode_follow_status(follower);
  const auto again = records::read_text<FollowerStatus>(records::to_compact(st));
  require(again && *again == st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kHeader[] = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0, 14, 0, 0};
  base::FakeMonotonicClock clock;
  FollowConfig config;
  auto core = std::make_shared<FollowerCore>(config, clock, clock.now());
  TimecodeFollower follower;
  follower.core = core;
  follower.source = std::make_shared<FollowerSource>();
  const auto from = net::SocketAddress::v4(net::Ipv4Address::loopback(), 6454);
  std::span<const std::uint8_t> in(data, size);
  std::vector<std::uint8_t> datagram;
  while (in.size() >= 3) {
    clock.advance_us((in[0] | (in[1] << 8)) * 100);
    const std::uint8_t control = in[2];
    in = in.subspan(3);
    if ((control & 0x80) != 0) {
      std::lock_guard lock(core->mutex);
      (void)check_follower_silence(*core, clock.now());
    } else {
      const std::size_t n = std::min<std::size_t>(control & 0x3F, in.size());
      datagram.clear();
      if ((control & 0x40) != 0) datagram.assign(std::begin(kHeader), std::end(kHeader));
      datagram.insert(datagram.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
      in = in.subspan(n);
      (void)follower_accept_datagram(*core, *follower.source, config, datagram, from, clock.now());
    }
    check(*core, follower);
  }
  return 0;
}
