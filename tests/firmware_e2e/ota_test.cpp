// Firmware updates through the real controller to simulated props on loopback. The props check
// images and Ed25519 signatures themselves; a recording layer in front of each prop's HTTP API
// counts the firmware uploads in flight, keeps the upload targets, and can hide a prop's OTA key
// from its info or refuse its uploads with 403.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "controller/controller.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "fleet/ota.hpp"
#include "fleet/testing/ed25519_fixture.hpp"
#include "fleet/testing/esp_image.hpp"
#include "net/http_server.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "sim/http_api.hpp"
#include "sim/http_server.hpp"
#include "sim/testing/awaiting_http.hpp"
#include "sim/testing/sim_fleet.hpp"

namespace fleet {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What stands in front of every prop's HTTP API. Uploads wait at the gate until kOtaConcurrency of
// them are in flight together (or all that are expected have arrived), so that overlapping
// uploads are seen at their peak; after that the gate stays open.
class FirmwareGate {
 public:
  // Takes the total of accepted uploads at which the gate opens even without full overlap; uploads
  // refused with 403 don't add to that total. The thread starts in the body, once every member it
  // uses is built.
  explicit FirmwareGate(std::size_t expected) : expected_(expected) {
    guard_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      // Hang guard only: a test whose uploads never overlap enough still ends.
      if (!ended_.wait_for(lock, stop, 30s, [this] { return open_; })) open_locked();
    });
  }
  ~FirmwareGate() { guard_.request_stop(); }

  // The peak since construction. clear_targets() doesn't reset it.
  std::size_t max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  // Returns a copy made under the lock, so a test can walk it while handlers on the runtime's
  // threads append.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  // The string must equal the MAC given to handle() exactly; the tests pass the
  // proto::format_mac() form from macs. It applies to info replies edited after this call.
  void hide_key_of(std::string mac) {
    std::lock_guard lock(mutex_);
    hide_key_.insert(std::move(mac));
  }
  void refuse_uploads_of(std::string mac) {
    std::lock_guard lock(mutex_);
    refuse_.insert(std::move(mac));
  }
  void clear_targets() {
    std::lock_guard lock(mutex_);
    targets_.clear();
  }

  // Runs once per request to a prop and either edits the reply, passes the request through,
  // refuses it or holds it at the gate. The coroutine keeps mac as a reference and reads it after
  // a suspension on the info path, so the string must outlive the awaitable.
  asio::awaitable<net::HttpServerReply> handle(const std::string& mac, net::HttpHandler router,
                                               net::HttpServerRequest request) {
    if (request.method == "GET" && request.target == "/api/info") {
      net::HttpServerReply reply = co_await router(std::move(request));
      if (hides_key(mac)) {
        auto info = nlohmann::json::parse(reply.body);
        // Erasing by key does nothing when the key is absent, so hiding works for a prop that
        // reports no key too.
        info["security"].erase("ota_pubkey");
        reply.body = info.dump();
      }
      co_return reply;
    }
    // Matches by prefix because the upload target carries its sha256 and signature as a query
    // string.
    if (request.method != "PUT" || !request.target.starts_with("/api/firmware"))
      co_return co_await router(std::move(request));
    {
      // The block ends the lock before the first co_await below. Holding a std::mutex across a
      // suspension would stall the other uploads and could release it on a different thread.
      std::lock_guard lock(mutex_);
      targets_.push_back(request.target);
      // A refused upload is already in targets_, so tests see that it was sent, but it leaves
      // before the counters and can neither raise the peak nor open the gate.
      if (refuse_.contains(mac)) {
        net::HttpServerReply refused;
        refused.status = 403;
        refused.body = R"({"error":"refused by the test"})";
        co_return refused;
      }
      ++started_;
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      // With expected_ at 1, the first upload makes started_ 1 and opens the gate at once. With 5,
      // it opens at kOtaConcurrency overlapping uploads or at the fifth start, whichever comes
      // first.
      if (in_flight_ >= kOtaConcurrency || started_ >= expected_) open_locked();
    }
    // The value is tested before waiting, so the upload that opened the gate, and those arriving
    // later, go straight through.
    auto rx = open_signal_.subscribe();
    while (!rx.value()) co_await rx.changed();
    // The upload stays counted in in_flight_ while the prop's own handler works on it, so the peak
    // covers real handling and not just the wait at the gate.
    net::HttpServerReply reply = co_await router(std::move(request));
    std::lock_guard lock(mutex_);
    --in_flight_;
    co_return reply;
  }

 private:
  bool hides_key(const std::string& mac) const {
    std::lock_guard lock(mutex_);
    return hide_key_.contains(mac);
  }
  // The caller must hold mutex_, which isn't recursive. Repeated calls do nothing; the first
  // releases the waiting uploads through open_signal_ and ends the guard thread through ended_.
  void open_locked() {
    if (open_) return;
    open_ = true;
    open_signal_.send(true);
    ended_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable_any ended_;
  runtime::WatchSender<bool> open_signal_ = runtime::watch_channel(false).first;
  std::size_t expected_;
  std::size_t started_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  bool open_ = false;
  std::vector<std::string> targets_;
  std::set<std::string> hide_key_;
  std::set<std::string> refuse_;
  // Keep this last. Members are destroyed in reverse order, so the thread is joined here while the
  // mutex, condition variable and signal it uses still exist.
  std::jthread guard_;
};

// The handler shares ownership of the gate, so the gate lives as long as the props' servers hold
// the handler, even if the rig drops its own pointer.
sim::SimHttpStarter gated_http(std::shared_ptr<FirmwareGate> gate) {
  return sim::testing::awaiting_http(
      [gate](const std::string& mac, net::HttpHandler router, net::HttpServerRequest request) {
        return gate->handle(mac, std::move(router), std::move(request));
      });
}

// The controller, `count` simulated props (those with `signed_prop(i)` check signatures with the
// test's key) entered in its device table, and a firmware folder.
class OtaRig : public ::testing::Test {
 protected:
  // The controller starts first because the props need its address. GTEST_SKIP and ASSERT return
  // from this function alone, which is why each test checks IsSkipped() after calling it.
  void start(std::size_t count, std::function<bool(std::size_t)> signed_prop, std::size_t expected_uploads) {
    if (!signer.valid()) GTEST_SKIP() << "the openssl tool cannot make an Ed25519 key";
    auto started = controller::testing::start_loopback_controller(rt);
    ASSERT_TRUE(started);
    c = *started;
    gate = std::make_shared<FirmwareGate>(expected_uploads);
    sim::testing::SimFleetOptions options;
    options.count = count;
    options.controller = controller::testing::loopback_address(*c);
    options.runtime = &rt;
    options.http = gated_http(gate);
    const auto key = signer.public_key();
    options.adjust = [signed_prop, key](sim::SimDeviceConfig& cfg) {
      if (signed_prop(cfg.index)) cfg.ota_pubkey = key;
    };
    auto made = sim::testing::SimFleet::start(options);
    ASSERT_TRUE(made) << made.error();
    props.emplace(std::move(*made));
    for (std::size_t i = 0; i < props->size(); ++i) {
      const sim::SimDevice& d = props->device(i);
      // All props share the loopback address, so their UDP and HTTP ports tell them apart. macs is
      // filled in device order, so macs[i] and fw_build(i) mean the same prop.
      controller::controller_add_device_by_ip(*c, d.config.mac, net::Ipv4Address::loopback(), d.udp_port,
                                              static_cast<std::uint16_t>(d.http_port.load()));
      macs.push_back(proto::format_mac(d.config.mac));
    }
  }
  // Also runs after a skipped or failed start(), when props or c may be unset. The props stop
  // before the controller they talk to.
  void TearDown() override {
    if (props) props->shutdown();
    if (c) controller::shutdown_controller(*c);
  }

  // A firmware folder: `version`, one plain image and one signed image that enforces signatures.
  BundledFirmware bundle(const std::string& version, bool with_plain = true,
                         std::optional<std::string> plain_sig_file = std::nullopt) {
    // Every call writes into the same folder. The images are the same each time and the manifest
    // is replaced, so a bundle loaded earlier still matches the image files on disk.
    std::filesystem::create_directories(dir / "fw");
    testing::write_bytes(dir / "fw" / "plain.bin", plain_image);
    testing::write_bytes(dir / "fw" / "signed.bin", signed_image);
    testing::write_text(dir / "fw" / "signed.bin.sig", base::to_hex(*signer.sign(signed_image)) + "\n");
    nlohmann::json images = nlohmann::json::array();
    if (with_plain) {
      // The board is in capitals here and in lower case for the signed image, while the results
      // expect "lf-sim", so board matching has to ignore case. Without a signature file, sigFile
      // is written as null.
      images.push_back({{"board", "LF-SIM"},
                        {"file", "plain.bin"},
                        {"sha256", crypto::sha256_hex(plain_image)},
                        {"size", plain_image.size()},
                        {"sigFile", plain_sig_file ? nlohmann::json(*plain_sig_file) : nlohmann::json()}});
    }
    images.push_back({{"board", "lf-sim"},
                      {"file", "signed.bin"},
                      {"sha256", crypto::sha256_hex(signed_image)},
                      {"size", signed_image.size()},
                      {"sigFile", "signed.bin.sig"},
                      {"enforcesSignature", true}});
    testing::write_text(dir / "fw" / "manifest.json",
                        nlohmann::json{{"version", version}, {"images", images}}.dump());
    return load_firmware_manifest(dir / "fw");
  }

  // Blocks the test thread until the update ends, so successive calls never overlap. A given image
  // of nullopt means the choice is made from the bundle.
  OtaResult update(const BundledFirmware& firmware, const std::string& mac, std::optional<GivenImage> given,
                   bool force) {
    return runtime::block_on(rt, ota_update_device(c, firmware, mac, std::move(given), force));
  }
  std::string fw_build(std::size_t i) const {
    // The runtime's threads can change the state, so the string is copied out under the prop's own
    // lock.
    std::lock_guard lock(props->device(i).state_mutex);
    return props->device(i).state.fw_build;
  }

  // Declared first so that it is destroyed last, after the props and the controller that run on
  // it.
  runtime::Runtime rt{3};
  net::testing::TempDir dir;
  testing::OpensslSigner signer{dir / "key"};
  controller::ControllerHandle c;
  std::shared_ptr<FirmwareGate> gate;
  std::optional<sim::testing::SimFleet> props;
  std::vector<std::string> macs;
  // The version inside the image is independent of the manifest's version: bundle("3.2.0") still
  // ships images that carry 3.3.0 and 3.3.0-signed.
  const std::vector<std::uint8_t> plain_image = testing::make_esp_image("3.3.0", 4000, 1);
  const std::vector<std::uint8_t> signed_image = testing::make_esp_image("3.3.0-signed", 4000, 2);
};

TEST_F(OtaRig, FiveMacsFiveRowsAtMostFourUploadsInFlight) {
  start(
      5, [](std::size_t i) { return i >= 3; }, 5);
  if (IsSkipped()) return;
  const BundledFirmware firmware = bundle("3.3.0");
  const auto rows = runtime::block_on(rt, ota_update_devices(c, firmware, macs, std::nullopt, false));
  ASSERT_EQ(rows.size(), 5U);
  std::set<std::string> seen;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mac);
    seen.insert(row.mac);
    // Row order isn't assumed: the index is found from the MAC. An unknown MAC gives macs.size(),
    // which the next assertion stops before it is used as an index.
    const std::size_t i =
        static_cast<std::size_t>(std::find(macs.begin(), macs.end(), row.mac) - macs.begin());
    ASSERT_LT(i, macs.size());
    const bool signed_prop = i >= 3;
    EXPECT_EQ(row, (OtaResult{row.mac, true, false, std::nullopt, "lf-sim", signed_prop, signed_prop}));
    // The prop took the image meant for it: the signed one only where signatures are required.
    EXPECT_EQ(fw_build(i), signed_prop ? "3.3.0-signed" : "3.3.0");
  }
  EXPECT_EQ(seen.size(), 5U);
  // Equality checks both sides: too little overlap leaves the peak lower once the guard opens the
  // gate, and an excess upload raises it.
  EXPECT_EQ(gate->max_in_flight(), kOtaConcurrency);
  const auto targets = gate->targets();
  ASSERT_EQ(targets.size(), 5U);
  std::size_t with_sig = 0;
  for (const auto& t : targets) {
    EXPECT_EQ(t.find("force"), std::string::npos) << t;
    EXPECT_NE(t.find("sha256="), std::string::npos) << t;
    with_sig += t.find("&sig=") != std::string::npos ? 1U : 0U;
  }
  // Props 3 and 4 are the signed ones, so exactly two of the five targets carry a signature.
  EXPECT_EQ(with_sig, 2U);
}

TEST_F(OtaRig, DecisionRowsAgainstProps) {
  // 0: plain; 1: checks signatures and reports its key; 2: checks signatures, key hidden from its
  // info; 3: plain, refuses uploads with 403.
  start(
      4, [](std::size_t i) { return i == 1 || i == 2; }, 1);
  if (IsSkipped()) return;
  gate->hide_key_of(macs[2]);
  gate->refuse_uploads_of(macs[3]);
  const BundledFirmware current = bundle("3.2.0");  // what the props run
  const BundledFirmware unreadable_version = bundle("nightly");
  const BundledFirmware newer = bundle("3.3.0");
  const BundledFirmware enforcing_only = bundle("3.3.0", false);
  const BundledFirmware sig_outside = bundle("3.3.0", true, "../plain.sig");
  const auto image = testing::make_esp_image("4.0.0", 2000, 3);
  const auto shared = std::make_shared<const std::vector<std::uint8_t>>(image);
  const Signature good = *signer.sign(image);
  Signature bad = good;
  // One flipped bit keeps the length right, so the failure comes from verification and not from
  // parsing.
  bad[0] ^= 0x01;
  const GivenImage unsigned_image{shared, std::nullopt};
  const GivenImage signed_image_given{shared, good};
  const GivenImage wrongly_signed{shared, bad};

  // The firmware pointer refers to the bundles above, which outlive the table. The uploads flag
  // separates a refusal by the controller, where no PUT is sent, from one by the prop.
  struct Case {
    const char* name;
    const BundledFirmware* firmware;
    std::string mac;
    std::optional<GivenImage> given;
    bool force;
    OtaResult expected;  // `mac` filled in below
    bool uploads;
  };
  const std::string board = "lf-sim";
  // Rows run in order on the same props; "version unknown" still expects 3.2.0 after the forced
  // upload before it. In the expected results, the last flag is true for props 1 and 2, and the
  // one before it just for successful updates of prop 1.
  const Case cases[] = {
      {"same version: skipped",
       &current,
       macs[0],
       std::nullopt,
       false,
       {"", true, true, std::nullopt, board, false, false},
       false},
      {"same version, forced",
       &current,
       macs[0],
       std::nullopt,
       true,
       {"", true, false, std::nullopt, board, false, false},
       true},
      {"version unknown",
       &unreadable_version,
       macs[0],
       std::nullopt,
       false,
       {"", false, false,
        "firmware version unknown (prop reports '3.2.0', bundled 'nightly'); use force to update", board,
        false, false},
       false},
      {"version unknown, forced",
       &unreadable_version,
       macs[0],
       std::nullopt,
       true,
       {"", true, false, std::nullopt, board, false, false},
       true},
      {"only an enforcing image for a plain prop",
       &enforcing_only,
       macs[0],
       std::nullopt,
       false,
       {"", false, false, "no bundled firmware for board 'lf-sim'", board, false, false},
       false},
      {"bundled signature outside the folder",
       &sig_outside,
       macs[0],
       std::nullopt,
       false,
       {"", false, false, std::string(kManifestSignatureMissingText), board, false, false},
       false},
      {"newer bundled, signed prop",
       &newer,
       macs[1],
       std::nullopt,
       false,
       {"", true, false, std::nullopt, board, true, true},
       true},
      {"given unsigned to a plain prop",
       &current,
       macs[0],
       unsigned_image,
       false,
       {"", true, false, std::nullopt, board, false, false},
       true},
      {"given unsigned to a signed prop",
       &current,
       macs[1],
       unsigned_image,
       false,
       {"", false, false, std::string(kNoSignatureText), board, false, true},
       false},
      {"given signed to a signed prop",
       &current,
       macs[1],
       signed_image_given,
       false,
       {"", true, false, std::nullopt, board, true, true},
       true},
      {"wrong signature, key known: stopped here",
       &current,
       macs[1],
       wrongly_signed,
       false,
       {"", false, false, std::string(kSignatureMismatchText), board, false, true},
       false},
      {"wrong signature, key hidden: the prop refuses",
       &current,
       macs[2],
       wrongly_signed,
       false,
       {"", false, false,
        "device returned 403: signature missing or invalid (the prop rejected the image signature)", board,
        false, true},
       true},
      {"403 from a plain prop: no remark",
       &current,
       macs[3],
       signed_image_given,
       false,
       {"", false, false, "device returned 403: refused by the test", board, false, false},
       true},
      {"unknown device",
       &current,
       "02:99:99:99:99:99",
       std::nullopt,
       false,
       {"", false, false, "unknown device", std::nullopt, false, false},
       false},
      {"invalid MAC",
       &current,
       "not a mac",
       std::nullopt,
       false,
       {"", false, false, "invalid MAC", std::nullopt, false, false},
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Leaves only this row's uploads to count, so a second attempt within one update would fail
    // the size check.
    gate->clear_targets();
    OtaResult expected = k.expected;
    expected.mac = k.mac;
    EXPECT_EQ(update(*k.firmware, k.mac, k.given, k.force), expected);
    const auto targets = gate->targets();
    EXPECT_EQ(targets.size(), k.uploads ? 1U : 0U);
    // Holds for the forced rows too: force changes the controller's decision and isn't passed on
    // to the prop.
    for (const auto& t : targets) EXPECT_EQ(t.find("force"), std::string::npos) << t;
  }
}

TEST(PrepareGivenImage, SignatureNextToTheImageOrNamed) {
  net::testing::TempDir dir;
  // Five plain bytes are enough, since preparing a given image doesn't demand a valid ESP image.
  testing::write_text(dir / "fw.bin", "image");
  auto plain = prepare_given_image(dir / "fw.bin", std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->signature);
  EXPECT_EQ(*plain->bytes, (std::vector<std::uint8_t>{'i', 'm', 'a', 'g', 'e'}));
  // 128 hex characters make 64 bytes, each pair "bb" giving 0xbb. The file is found by adding .sig
  // to the image's name.
  testing::write_text(dir / "fw.bin.sig", std::string(128, 'b'));
  auto found = prepare_given_image(dir / "fw.bin", std::nullopt);
  ASSERT_TRUE(found);
  Signature all_bb;
  all_bb.fill(0xbb);
  EXPECT_EQ(found->signature, all_bb);
  // The valid fw.bin.sig is still there, so this also shows that a bad named file is an error and
  // doesn't fall back to the neighbour.
  testing::write_text(dir / "other.sig", "bad");
  auto named = prepare_given_image(dir / "fw.bin", dir / "other.sig");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().text,
            (dir / "other.sig").string() + ": a firmware signature has 128 hex characters, got 3");
  auto missing = prepare_given_image(dir / "none.bin", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FirmwareError::Kind::io);
}

}  // namespace
}  // namespace fleet
