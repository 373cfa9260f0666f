/*
 * Runs the socket's receive loop on a thread of its own: sync requests are answered on the spot,
 * and other datagrams that decode are pushed to a queue. Answering here keeps queueing delay out
 * of the sync times. The parts are gathered from the controller, then moved into the thread, which
 * shares the counters, sequence counter, stop flag and address keys through them. Tags are not
 * checked here; a tagged datagram takes its raw bytes along for a later check. The loop ends on a
 * stop request, the stop flag or a refused push.
 */
#include "controller/receive_thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/endian.hpp"
#include "proto/auth.hpp"
#include "proto/msg.hpp"
#include "runtime/named_thread.hpp"

namespace controller {

namespace {

// A request carries one 8-byte time and a response three, at payload offsets 0, 8 and 16.
constexpr std::size_t kSyncReqSize = proto::kHeaderSize + 8;
constexpr std::size_t kSyncRespSize = proto::kHeaderSize + 24;
constexpr std::size_t kSeqOffset = 4;
constexpr std::size_t kT1Offset = proto::kHeaderSize;
constexpr std::size_t kT2Offset = proto::kHeaderSize + 8;
constexpr std::size_t kT3Offset = proto::kHeaderSize + 16;

// Writes the low byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t ctrl_now(const ReceiveThreadParts& p) {
  // A negative reading is clamped to 0, since the cast would turn -1 into 2^64 - 1.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, p.clock.at(p.monotonic->now())));
}

bool is_sync_req_header(std::span<const std::uint8_t> d) {
  // The size is tested first, which keeps the byte reads in bounds; a request of another length
  // goes to the general decoder.
  return d.size() == kSyncReqSize && d[0] == (proto::kMagic & 0xFF) && d[1] == (proto::kMagic >> 8) &&
         d[2] == proto::kVersion && d[3] == proto::kind::SYNC_REQ;
}

std::uint16_t payload_len(std::span<const std::uint8_t> d) {
  return base::load_le<std::uint16_t>(d, proto::kPayloadLenOffset);
}

// Errors the loop retries at once, such as a timeout or an interrupted wait; others are logged and
// followed by a pause.
bool ignored_receive_error(const std::error_code& ec) {
  const int v = ec.value();
  return ec.category() == std::system_category() &&
         (v == ECONNREFUSED || v == ECONNRESET || v == EAGAIN || v == EWOULDBLOCK || v == ETIMEDOUT ||
          v == EINTR || v == EMSGSIZE);
}

void raise_priority() {
  sched_param param{};
  // Even the lowest SCHED_FIFO priority runs ahead of normally scheduled threads.
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  // Needs CAP_SYS_NICE or an rtprio limit; without it the thread runs at normal priority.
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

ReceiveThreadParts receive_thread_parts(const Controller& c, std::shared_ptr<const net::UdpSocket> socket,
                                        runtime::QueueSender<ReceivedDatagram> queue) {
  // The monotonic clock goes in as a plain pointer, so it must outlive the thread.
  return ReceiveThreadParts{std::move(socket),    c.clock(),         &c.monotonic(),
                            c.sequence_counter(), c.controller_id(), c.shared_counters(),
                            c.stop_flag(),        c.address_keys(),  std::move(queue)};
}

void udp_receive_thread(std::stop_token stop, ReceiveThreadParts parts) {
  auto prepared = proto::encode_datagram(proto::Packet{proto::SyncResp{}, 0, parts.controller_id, 0});
  // The loop patches this buffer at fixed offsets, so another size would put the fields in the
  // wrong places.
  if (!prepared || prepared->size() != kSyncRespSize) {
    spdlog::error("controller receive thread: the prepared SYNC_RESP did not encode");
    return;
  }
  std::vector<std::uint8_t> answer = std::move(*prepared);
  const std::uint16_t prepared_flags = 0;
  std::array<std::uint8_t, kReceiveBufferBytes> buffer{};
  NetCounters& counters = *parts.counters;

  while (!stop.stop_requested() && !parts.stop_flag->load(std::memory_order_acquire)) {
    auto received = parts.socket->receive_from(buffer);
    // A shutdown wakes the receive by shutting the socket's reading side: nothing more to take.
    if (parts.stop_flag->load(std::memory_order_acquire)) break;
    if (!received) {
      if (ignored_receive_error(received.error())) continue;
      spdlog::error("controller recv error: {}", received.error().message());
      // Keeps a lasting error from spinning the loop and flooding the log.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Read before any parsing, so the time spent here falls between t2 and t3 instead of looking
    // like network delay.
    const std::uint64_t t2 = ctrl_now(parts);
    counters.packets_in.fetch_add(1, std::memory_order_relaxed);
    const std::span<const std::uint8_t> datagram(buffer.data(), received->size);
    const net::SocketAddress& from = received->from;

    if (received->size >= buffer.size()) {
      // Filled the buffer: the socket cut a longer datagram.
      counters.decode_errors.fetch_add(1, std::memory_order_relaxed);
      spdlog::trace("bad packet from {}: truncated datagram", from.to_string());
      continue;
    }

    if (is_sync_req_header(datagram)) {
      if (payload_len(datagram) != 8) {
        counters.decode_errors.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      std::optional<proto::NetKey> key;
      {
        // Held for the key lookup only; tagging and sending run without it.
        std::lock_guard lock(parts.address_keys->mutex);
        const auto& map = parts.address_keys->map;
        key = map.size() > 0 ? map.key_for(from) : map.network_key();
      }
      // The buffer is reused, and tagging the previous answer may have changed its length and
      // flags, so both are reset before the next one is filled in.
      answer.resize(kSyncRespSize);
      answer[proto::kFlagsOffset] = static_cast<std::uint8_t>(prepared_flags);
      answer[proto::kFlagsOffset + 1] = static_cast<std::uint8_t>(prepared_flags >> 8);
      put_u32(answer.data() + kSeqOffset, parts.seq->fetch_add(1, std::memory_order_relaxed));
      std::memcpy(answer.data() + kT1Offset, datagram.data() + proto::kHeaderSize, 8);
      put_u64(answer.data() + kT2Offset, t2);
      // Read as late as possible, but before tagging, because a change afterwards would no longer
      // match the tag.
      put_u64(answer.data() + kT3Offset, ctrl_now(parts));
      if (key) (void)proto::tag_datagram(answer, *key);
      (void)parts.socket->send_to(answer, from);
      counters.sync_requests.fetch_add(1, std::memory_order_relaxed);
      continue;
    }

    auto decoded = proto::decode_tagged_datagram(datagram, std::nullopt);
    if (!decoded) {
      counters.decode_errors.fetch_add(1, std::memory_order_relaxed);
      spdlog::trace("bad packet from {}: {}", from.to_string(), proto::fmt_auth_error(decoded.error()));
      continue;
    }
    ReceivedDatagram item{std::move(decoded->packet), from, std::nullopt, parts.monotonic->now()};
    if (decoded->tagged && datagram.size() >= proto::kHeaderSize) {
      item.raw = std::vector<std::uint8_t>(datagram.begin(), datagram.end());
    }
    if (!parts.queue.push(std::move(item))) break;
  }
}

std::jthread start_receive_thread(ReceiveThreadParts parts) {
  return runtime::start_named_thread("lf-sync", [parts = std::move(parts)](std::stop_token stop) mutable {
    // Acts on the calling thread, so it has to run in here and not in the starter.
    raise_priority();
    udp_receive_thread(std::move(stop), std::move(parts));
  });
}

}  // namespace controller
