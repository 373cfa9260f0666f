// Counts the show network's datagrams on the props' end of a VethLan, by destination address and
// message kind, as they cross the link: a packet socket on the link sees every IPv4 packet in both
// directions. Only UDP datagrams that start with the protocol's magic and version are counted.
//
// The counter's thread runs from the constructor to the destructor; counts may be read from any
// thread at any time.
#pragma once

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/endian.hpp"
#include "net/address.hpp"
#include "net/testing/veth_lan.hpp"
#include "proto/wire.hpp"

namespace e2e {

class WireCounter {
 public:
  explicit WireCounter(const net::testing::VethLan& lan) {
    lan.in_props([&] {
      fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
      sockaddr_ll at{};
      at.sll_family = AF_PACKET;
      at.sll_protocol = htons(ETH_P_IP);
      at.sll_ifindex = static_cast<int>(::if_nametoindex(net::testing::VethLan::kPropsLink));
      if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    });
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
  }
  WireCounter(const WireCounter&) = delete;
  WireCounter& operator=(const WireCounter&) = delete;
  ~WireCounter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  bool ok() const { return fd_ >= 0; }

  // Datagrams of `kind` sent to `to` (any port) so far.
  std::uint64_t count(net::Ipv4Address to, std::uint8_t kind) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find({to.to_u32(), kind});
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  void run() {
    std::array<std::uint8_t, 2048> buffer{};
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n < 28) continue;
      const std::size_t len = static_cast<std::size_t>(n);
      const std::size_t ihl = std::size_t{buffer[0] & 0x0Fu} * 4;
      if ((buffer[0] >> 4) != 4 || buffer[9] != IPPROTO_UDP || len < ihl + 8 + proto::kHeaderSize) continue;
      const std::uint8_t* dgram = buffer.data() + ihl + 8;
      const auto magic = base::load_le<std::uint16_t>(std::span(dgram, 2));
      if (magic != proto::kMagic || dgram[2] != proto::kVersion) continue;
      const std::uint32_t dst = std::uint32_t{buffer[16]} << 24 | std::uint32_t{buffer[17]} << 16 |
                                std::uint32_t{buffer[18]} << 8 | std::uint32_t{buffer[19]};
      std::lock_guard lock(mutex_);
      counts_[{dst, dgram[3]}] += 1;
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint64_t> counts_;
};

}  // namespace e2e
