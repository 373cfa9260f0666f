// The HTTP client against a peer that accepts connections but never reads them: a request body
// that the peer stops taking ends with the exchange's time-out while it is being sent.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "net/testing/deaf_peer.hpp"
#include "runtime/runtime.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;

using testing::DeafPeer;

// Far more than the socket buffers of both ends hold.
constexpr std::uint64_t kBody = 48u << 20;

// Several at once on a runtime of two threads, so that the limit may run out while another
// exchange's step runs on the other thread.
TEST(HttpClientBody, BodyThePeerStopsTakingEndsWithTheTimeOutWhileSending) {
  runtime::Runtime rt{2};
  DeafPeer peer;
  HttpClient client(rt.executor());
  const auto body = std::make_shared<const std::vector<std::uint8_t>>(kBody, 0x5a);

  struct Progress {
    std::mutex mutex;
    std::uint64_t last = 0;
    std::uint64_t calls = 0;
  };
  std::vector<std::shared_ptr<Progress>> progress;
  std::vector<std::future<std::expected<HttpReply, std::string>>> replies;
  for (int i = 0; i < 4; ++i) {
    auto p = progress.emplace_back(std::make_shared<Progress>());
    HttpRequestSpec spec;
    spec.method = "PUT";
    spec.target = "/api/show";
    spec.body = SharedBytes::of(body);
    spec.timeout = 300ms;
    spec.on_slice = [p](std::uint64_t sent, std::uint64_t total) {
      std::lock_guard lock(p->mutex);
      EXPECT_EQ(total, kBody);
      EXPECT_GT(sent, p->last);
      p->last = sent;
      ++p->calls;
    };
    replies.push_back(boost::asio::co_spawn(rt.executor(), client.request(peer.address(), std::move(spec)),
                                            boost::asio::use_future));
  }
  const std::string expected =
      "sending the request to " + http_authority(peer.address()) + ": timed out after 300 ms";
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    const auto got = replies[i].get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), expected);
    std::lock_guard lock(progress[i]->mutex);
    EXPECT_GT(progress[i]->calls, 0u);
    EXPECT_LT(progress[i]->last, kBody);  // the body stopped part-way
  }
  EXPECT_EQ(client.idle_connections(), 0u);
}

}  // namespace
}  // namespace net
