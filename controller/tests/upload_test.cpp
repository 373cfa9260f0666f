// Uploads against a stand-in prop's HTTP server: which answers end an upload and which are retried
// (with the retry waits read off a recording clock, so no test waits them out), the reply checks,
// the throttled progress, and the bound on uploads in flight with three servers that record when
// each upload reached them and when it was let go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/testing/eventually.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "controller/upload.hpp"
#include "crypto/sha256.hpp"
#include "propapi/tests/prop_server.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace controller {
namespace {

using namespace std::chrono_literals;
using propapi::testing::PropServer;
using testing::mac_n;

using base::testing::eventually;

// A manual clock that writes down how long each sleep was asked to last.
class RecordingTimer final : public runtime::TimerClock {
 public:
  // Reads go straight to the wrapped manual clock, so time stands still until advance() is called.
  time_point now() const override { return clock_.now(); }
  std::optional<std::int64_t> os_us() const override { return clock_.os_us(); }
  boost::asio::awaitable<void> sleep_until(time_point deadline) override {
    {
      // The wait is written down before the sleep starts, so by the time sleepers() counts a
      // sleeper, waits() already holds its entry. The inner scope releases the mutex before the
      // co_await; held across the suspension, it would block waits() on the test thread.
      std::lock_guard lock(mutex_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.now()));
    }
    co_await clock_.sleep_until(deadline);
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::size_t sleepers() const { return clock_.sleepers(); }
  void advance(duration by) { clock_.advance(by); }

 private:
  runtime::ManualTimerClock clock_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

// Byte i is i * 13 modulo 256, so index 20 holds 260 - 256 = 4. The varied content makes the
// checksum depend on the order of the bytes, and n = 0 gives an empty body.
UploadBody bytes_of(std::size_t n) {
  auto body = std::make_shared<std::vector<std::uint8_t>>(n);
  for (std::size_t i = 0; i < n; ++i) (*body)[i] = static_cast<std::uint8_t>(i * 13);
  return body;
}

// The controller is given a pointer to `timer`, so the timer is declared first and outlives it:
// members are destroyed in reverse order.
struct Uploader {
  RecordingTimer timer;
  std::optional<testing::TestController> t;
  runtime::Runtime rt{2};

  explicit Uploader(ControllerConfig config = {}) { t.emplace(std::move(config), nullptr, nullptr, &timer); }
  // The runtime is stopped here, before the destruction of the members begins, while the
  // controller and the timer still exist.
  ~Uploader() { rt.stop(); }

  void add(std::uint32_t n, const PropServer& server) {
    controller_add_device_by_ip(*t->c, mac_n(n), server.address().ip, 45454, server.address().port);
  }
  // Runs the upload, letting every retry wait run out as soon as the upload sleeps in it.
  UploadOutcome upload(UploadRequest request) {
    // block_on holds its thread until the upload ends, so it runs on another one and leaves this
    // thread free to advance the clock. Capturing `request` by reference works because the
    // function returns only after the future is ready.
    auto done = std::async(std::launch::async,
                           [&] { return runtime::block_on(rt, upload_to_device(t->c, std::move(request))); });
    // Counts the waits already run out. With waits of 300 ms and 600 ms the loop advances by 300,
    // then by 600, once each; without the count, a sleeper still seen after its wake-up could be
    // advanced past a second time.
    std::size_t waited = 0;
    while (done.wait_for(1ms) != std::future_status::ready) {
      // Both conditions are needed: the list grows slightly before the sleep begins, and the
      // sleeper count alone does not tell a new sleep from one already handled.
      if (timer.sleepers() == 1 && timer.waits().size() > waited) {
        timer.advance(timer.waits()[waited++]);
      }
    }
    return done.get();
  }
};

// Copies out the events of one type and keeps their order, which the attempt and progress checks
// rely on.
template <class E>
std::vector<E> events_of(const std::vector<ControllerEvent>& events) {
  std::vector<E> out;
  for (const auto& e : events) {
    if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
  }
  return out;
}

TEST(Upload, AnswersThatEndOrRetryAnUpload) {
  struct Case {
    const char* name;
    UploadKind kind;
    unsigned status;
    nlohmann::json reply;
    // The configured limit; 0 still gives one attempt, as the "one attempt" row shows.
    std::uint32_t attempts_config;
    std::uint32_t attempts;  // UploadStarted events
    // One entry per failed attempt that may be retried, the last one included: three attempts give
    // 300, 600 and 900 ms, so the wait grows by 300 ms per attempt. An answer that ends the upload
    // at once leaves the list empty.
    std::vector<std::chrono::milliseconds> waits;
    std::optional<std::string> error;  // none: success
  };
  // A status of 200 is not enough for success. The reply must confirm with `ok`, and a `build_id`,
  // when present, must match the requested one; a reply without a build id passes. Replies that
  // fail these checks are retried like a 500, whereas 409 ends the upload at the first attempt.
  const std::vector<Case> cases = {
      {"busy", UploadKind::show, 409, {{"error", "busy"}}, 3, 1, {}, "device returned 409: busy"},
      {"server error",
       UploadKind::show,
       500,
       {{"error", "flash"}},
       3,
       3,
       {300ms, 600ms, 900ms},
       "device returned 500: flash"},
      {"too many",
       UploadKind::show,
       429,
       {{"error", "later"}},
       2,
       2,
       {300ms, 600ms},
       "device returned 429: later"},
      {"one attempt",
       UploadKind::show,
       500,
       {{"error", "flash"}},
       0,
       1,
       {300ms},
       "device returned 500: flash"},
      {"wrong build",
       UploadKind::show,
       200,
       {{"ok", true}, {"build_id", 1}},
       3,
       3,
       {300ms, 600ms, 900ms},
       "protocol: device reports build_id 00000001, expected 00000002"},
      {"ok missing",
       UploadKind::show,
       200,
       {{"build_id", 2}},
       1,
       1,
       {300ms},
       "protocol: device did not confirm upload"},
      {"not a record", UploadKind::show, 200, {{"ok", "yes"}}, 1, 1, {300ms}, std::nullopt},
      {"no build id", UploadKind::show, 200, {{"ok", true}}, 3, 1, {}, std::nullopt},
      {"firmware refused",
       UploadKind::firmware,
       200,
       {{"ok", false}},
       1,
       1,
       {300ms},
       "protocol: device did not confirm upload"},
      {"firmware taken",
       UploadKind::firmware,
       200,
       {{"ok", true}, {"reboot_required", true}},
       3,
       1,
       {},
       std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PropServer server;
    server.route = [&](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
      // Uploads arrive as PUT; the route gives no answer of its own to other methods, so the row's
      // reply reaches the upload alone.
      if (r.method != "PUT") return std::nullopt;
      return PropServer::json(k.status, k.reply);
    };
    ControllerConfig config;
    config.upload_attempts = k.attempts_config;
    Uploader u(config);
    u.add(1, server);
    // The expected build id is 2, which the "wrong build" row contradicts by reporting 1.
    UploadRequest request{mac_n(1), k.kind, bytes_of(1000), 2, false, std::nullopt, std::nullopt};
    const auto outcome = u.upload(request);
    // Drained once, after the upload has returned, because both lists below are picked from the
    // same batch.
    const auto events = u.t->drain_events();
    const auto started = events_of<event::UploadStarted>(events);
    const auto finished = events_of<event::UploadFinished>(events);
    // An ASSERT, since the loop below indexes `started` up to the expected count.
    ASSERT_EQ(started.size(), k.attempts);
    for (std::uint32_t a = 0; a < k.attempts; ++a) {
      EXPECT_EQ(started[a].attempt, a + 1);
      EXPECT_EQ(started[a].total_bytes, 1000u);
    }
    EXPECT_EQ(u.timer.waits(), k.waits);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].mac, "02:00:00:00:00:01");
    // This row sends a string where `ok` should be a boolean. Only the error kind is checked, not
    // its text, and the `continue` is needed because the row's empty `error` would read as an
    // expected success below.
    if (std::string(k.name) == "not a record") {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind(), net::NetError::Kind::Protocol);
      continue;
    }
    EXPECT_EQ(outcome.has_value(), !k.error);
    EXPECT_EQ(finished[0].success, !k.error);
    EXPECT_EQ(finished[0].error, k.error);
    if (!outcome) {
      EXPECT_EQ(net::fmt_net_error(outcome.error()), *k.error);
    } else if (k.kind == UploadKind::firmware) {
      EXPECT_EQ(outcome->reboot_required, true);
    }
  }
}

TEST(Upload, ShowRequestCarriesItsChecksumBuildIdAndForce) {
  PropServer server;
  Uploader u;
  u.add(1, server);
  const auto body = bytes_of(5000);
  // No digest is given and force is set, so the target must carry the checksum computed from the
  // body, followed by force=1.
  ASSERT_TRUE(u.upload({mac_n(1), UploadKind::show, body, 7, true, std::nullopt, std::nullopt}));
  // A digest the caller has (here not the body's, to tell the two apart) is sent as it is, also
  // when a job of the fan-out hands it on.
  const std::string known(64, 'e');
  ASSERT_TRUE(u.upload({mac_n(1), UploadKind::show, body, 7, false, std::nullopt, known}));
  const std::vector<UploadJob> jobs{{mac_n(1), body, 7, known}};
  const auto many = runtime::block_on(u.rt, upload_show_to_devices(u.t->c, jobs));
  ASSERT_EQ(many.size(), 1u);
  EXPECT_TRUE(many[0].second);
  // The three uploads ran one after another, so the indices below follow the order of the calls.
  // Without force the parameter is left out of the target altogether.
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/api/show?sha256=" + crypto::sha256_hex(*body) + "&build_id=7&force=1");
  EXPECT_EQ(seen[1].target, "/api/show?sha256=" + known + "&build_id=7");
  EXPECT_EQ(seen[2].target, "/api/show?sha256=" + known + "&build_id=7");
  for (const auto& request : seen) EXPECT_EQ(request.body.size(), 5000u);
}

// Reports fall on multiples of 65536 bytes, plus one at the full size. For 200000 bytes that is
// 65536, 131072 and 196608, then 200000, because the next multiple, 262144, lies beyond the end.
TEST(Upload, ProgressIsReportedEverySixtyFourKibAndAtTheEnd) {
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> reports;
  };
  // A body of several writes (the HTTP layer takes up to 256 KiB at once) still gives one report
  // per 64 KiB.
  std::vector<std::uint64_t> every_step;
  // For 1,000,000 bytes the loop gives 15 steps, the last at 983040, and the final size makes 16
  // reports. An empty body still yields a single report of 0.
  for (std::uint64_t sent = 65536; sent < 1'000'000; sent += 65536) every_step.push_back(sent);
  every_step.push_back(1'000'000);
  for (const Case& k :
       {Case{200'000, {65536, 131072, 196608, 200000}}, Case{1'000'000, every_step}, Case{0, {0}}}) {
    PropServer server;
    server.route = [](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
      if (r.method != "PUT") return std::nullopt;
      return PropServer::json(200, {{"ok", true}});
    };
    Uploader u;
    u.add(1, server);
    ASSERT_TRUE(
        u.upload({mac_n(1), UploadKind::show, bytes_of(k.size), 7, false, std::nullopt, std::nullopt}));
    std::vector<std::uint64_t> sent;
    for (const auto& p : events_of<event::UploadProgressed>(u.t->drain_events())) {
      sent.push_back(p.sent_bytes);
      EXPECT_EQ(p.total_bytes, k.size);
    }
    EXPECT_EQ(sent, k.reports);
  }
}

// The device was never added, so the upload fails before any attempt starts. One UploadFinished
// event is still sent, which lets a listener see the end of every request made here.
TEST(Upload, UnknownPropFailsWithoutAnAttempt) {
  Uploader u;
  const auto outcome =
      u.upload({mac_n(4), UploadKind::show, bytes_of(10), 1, false, std::nullopt, std::nullopt});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(net::fmt_net_error(outcome.error()), "unknown device 02:00:00:00:00:04");
  const auto events = u.t->drain_events();
  EXPECT_TRUE(events_of<event::UploadStarted>(events).empty());
  ASSERT_EQ(events_of<event::UploadFinished>(events).size(), 1u);
  EXPECT_EQ(events_of<event::UploadFinished>(events)[0].error, "unknown device 02:00:00:00:00:04");
}

// Three props whose servers hold each upload until the test lets it go, writing down the order
// in which uploads reached them and were let go.
class GatedProps {
 public:
  // The handlers capture `this` and their index, so the object must stay where it was built; its
  // mutex member already rules out copying and moving.
  explicit GatedProps(std::size_t n) : servers_(n), open_(n, false) {
    for (std::size_t i = 0; i < n; ++i) {
      servers_[i].route = [this, i](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
        if (r.method != "PUT") return std::nullopt;
        std::unique_lock lock(mutex_);
        log_.push_back("start " + std::to_string(i));
        changed_.notify_all();
        // Waiting gives up the mutex, so the other handlers can log and the test can release
        // gates. The predicate reads a flag that stays set, so a release made before the upload
        // arrives still counts. After 20 s the handler goes on regardless, which keeps a failing
        // test from hanging.
        changed_.wait_for(lock, 20s, [&] { return open_[i]; });
        // Logged before the reply goes out, so an upload started because this one finished is
        // always logged after it.
        log_.push_back("end " + std::to_string(i));
        return PropServer::json(200, {{"ok", true}});
      };
    }
  }
  PropServer& server(std::size_t i) { return servers_[i]; }
  void release(std::size_t i) {
    std::lock_guard lock(mutex_);
    open_[i] = true;
    // Handlers and wait_started share one condition variable, so all waiters are woken and each
    // checks its own predicate.
    changed_.notify_all();
  }
  // Counts uploads that have ever started, not those still running: an upload that was let go
  // stays in the count.
  bool wait_started(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] {
      return std::ranges::count_if(log_, [](const std::string& s) { return s.starts_with("start"); }) >=
             static_cast<std::ptrdiff_t>(count);
    });
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PropServer> servers_;
  std::vector<bool> open_;
  std::vector<std::string> log_;
};

// With a bound of 2, the first two uploads are held at their gates and the third has to wait.
// Letting only prop 1 go must bring in prop 2 while prop 0 is still held, which shows that a place
// is refilled without waiting for the whole pair.
TEST(UploadMany, AtMostTheBoundRunAtOnceAndAFreedPlaceIsFilledAtOnce) {
  ControllerConfig config;
  config.upload_concurrency = 2;
  GatedProps props(3);
  Uploader u(config);
  std::vector<UploadJob> jobs;
  for (std::uint32_t i = 0; i < 3; ++i) {
    u.add(i, props.server(i));
    jobs.push_back({mac_n(i), bytes_of(1000), 7, std::nullopt});
  }
  // Run on another thread because this one has to open the gates while the uploads are in
  // progress.
  auto done = std::async(std::launch::async,
                         [&] { return runtime::block_on(u.rt, upload_show_to_devices(u.t->c, jobs)); });
  ASSERT_TRUE(props.wait_started(2));
  props.release(1);
  // Reaching three starts before prop 0 is released is the proof that the freed place was filled.
  ASSERT_TRUE(props.wait_started(3));
  props.release(2);
  props.release(0);
  const auto results = done.get();
  // The first two uploads run concurrently, so either may reach its server first.
  const std::vector<std::string> first_two = {props.log()[0], props.log()[1]};
  EXPECT_TRUE((first_two == std::vector<std::string>{"start 0", "start 1"}) ||
              (first_two == std::vector<std::string>{"start 1", "start 0"}));
  // "end 1" ahead of "start 2" shows that the third upload did not reach its server while both
  // places were taken.
  EXPECT_EQ(props.log()[2], "end 1");
  EXPECT_EQ(props.log()[3], "start 2");
  ASSERT_EQ(results.size(), 3u);
  // In the order the uploads ended: the second prop, let go first, comes before the first.
  EXPECT_EQ(results[0].first, mac_n(1));
  // Props 2 and 0 are released back to back, so the order in which they end is left open.
  EXPECT_TRUE(results[1].first == mac_n(0) || results[2].first == mac_n(0));
  for (const auto& [mac, outcome] : results) EXPECT_TRUE(outcome);
}

// A bound of 0 acts as 1. The gates are opened beforehand, so the strict start and end pairs in
// the log come from the bound and not from the gates.
TEST(UploadMany, ABoundOfZeroUploadsOneAtATimeAndFailuresStayPerProp) {
  ControllerConfig config;
  config.upload_concurrency = 0;
  GatedProps props(2);
  props.release(0);
  props.release(1);
  Uploader u(config);
  u.add(0, props.server(0));
  u.add(1, props.server(1));
  std::vector<UploadJob> jobs{{mac_n(0), bytes_of(10), 7, std::nullopt},
                              {mac_n(9), bytes_of(10), 7, std::nullopt},
                              {mac_n(1), bytes_of(10), 7, std::nullopt}};
  // mac_n(9) was never added. Its failure takes its own place in the results, and the job after it
  // still runs.
  const auto results = runtime::block_on(u.rt, upload_show_to_devices(u.t->c, jobs));
  EXPECT_EQ(props.log(), (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1"}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].second);
  EXPECT_EQ(results[1].first, mac_n(9));
  EXPECT_FALSE(results[1].second);
  EXPECT_TRUE(results[2].second);
  // An empty job list must complete with an empty result instead of waiting for an upload.
  EXPECT_TRUE(runtime::block_on(u.rt, upload_show_to_devices(u.t->c, {})).empty());
}

}  // namespace
}  // namespace controller
