// The router's layers and fallbacks, the request gate, and the small value readers they use.
#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "sim/http_gate.hpp"
#include "sim/http_util.hpp"
#include "sim/net_service.hpp"
#include "sim/tests/http_fixture.hpp"

namespace sim {
namespace {

using testing::HttpFixture;
using testing::kTestKey;

// Tests on HttpFixture send requests through call(), which runs the whole router against the
// fixture's prop, so layers, gate and handler all take part. The SimHttpLayers and SimHttpValues
// tests call one function directly and need no prop.
TEST_F(HttpFixture, FallbacksAndNoStore) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
  };
  // Paths match exactly, so a trailing slash is another path and gives 404, while a query takes no
  // part in the match. An unknown path is 404 whatever the method; 405 is for a known path with a
  // method it lacks.
  const Case cases[] = {
      {"GET", "/api/info/", 404}, {"GET", "/api/unknown", 404}, {"GET", "/api/info?x=1", 200},
      {"HEAD", "/api/info", 200}, {"PUT", "/nowhere", 404},     {"GET", "/api/cmd", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto r = call(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(r.body, R"({"error":"not found"})");
    }
    // The 405 reply is left out because it carries no cache-control at all, which
    // MethodNotAllowedForm checks.
    if (c.status != 405) {
      EXPECT_EQ(header(r, "cache-control"), "no-store");
    }
  }
}

TEST_F(HttpFixture, MethodNotAllowedForm) {
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  };
  // The allow value is compared as text, so the order of the methods and the comma without a space
  // count. HEAD is listed wherever GET is.
  const Case cases[] = {
      {"POST", "/api/info", "GET,HEAD"}, {"OPTIONS", "/api/show", "PUT,DELETE"},
      {"GET", "/api/firmware", "PUT"},   {"DELETE", "/api/config", "GET,HEAD,PUT"},
      {"PATCH", "/setup", "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto r = call(c.method, c.path);
    EXPECT_EQ(r.status, 405u);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_EQ(r.body, "Request method for this URI is not handled by server");
    EXPECT_EQ(r.body.size(), 52u);
    EXPECT_EQ(header(r, "allow"), c.allow);
    EXPECT_EQ(header(r, "cache-control"), std::nullopt);
  }
}

TEST(SimHttpLayers, InternalHeadersComeFromTheRequestLine) {
  struct Case {
    const char* target;
    std::optional<std::string> tagged;
  };
  const Case cases[] = {
      {"/api/config", "/api/config"},
      {"/api/show?sha256=ab&build_id=7", "/api/show?sha256=ab&build_id=7"},
      {"", "/"},
      {"http://10.0.0.2/api/cmd?x", "/api/cmd?x"},
      {"http://10.0.0.2", "/"},
      {"10.0.0.2:80", ""},
      {"/a\x01z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    net::HttpServerRequest r;
    r.method = "PUT";
    r.target = c.target;
    // The client's copies differ in case and one name comes twice, so removing just the first
    // match or just the lowercase spelling would leave one behind.
    r.headers = {{"X-LF-Internal-Method", "GET"},
                 {"x-lf-internal-target", "/api/info"},
                 {"x-lf-internal-target", "/two"}};
    tag_request_method_and_target(r);
    int methods = 0;
    int targets = 0;
    for (const auto& h : r.headers) {
      if (h.name == kInternalMethodHeader) {
        ++methods;
        EXPECT_EQ(h.value, "PUT");
      }
      if (h.name == kInternalTargetHeader) {
        ++targets;
        EXPECT_EQ(h.value, c.tagged);
      }
      // The name comparisons above are exact and would miss a leftover in another case, so the
      // client's values are looked for under all names.
      EXPECT_NE(h.value, "/api/info");
      EXPECT_NE(h.value, "GET");
    }
    EXPECT_EQ(methods, 1);
    EXPECT_EQ(targets, c.tagged ? 1 : 0);
  }
}

TEST_F(HttpFixture, ClientInternalHeadersDoNotChangeWhatTheTokenCovers) {
  // Without a key the gate asks for no token, and the 401s below could not occur.
  set_key();
  // A token for GET /api/info does not pass a PUT /api/config that claims to be that request.
  auto forged = auth("GET", "/api/info");
  forged.push_back({"x-lf-internal-method", "GET"});
  forged.push_back({"x-lf-internal-target", "/api/info"});
  EXPECT_EQ(call("PUT", "/api/config", "{}", forged).status, 401u);
  // A token for the real request passes whatever the client claims.
  auto real = auth("PUT", "/api/config");
  real.push_back({"x-lf-internal-method", "GET"});
  real.push_back({"x-lf-internal-target", "/api/info"});
  EXPECT_EQ(call("PUT", "/api/config", "{}", real).status, 200u);
  // The query is part of the target.
  const std::string target = "/api/config?a=1";
  EXPECT_EQ(call("PUT", target, "{}", auth("PUT", "/api/config")).status, 401u);
  EXPECT_EQ(call("PUT", target, "{}", auth("PUT", target)).status, 200u);
}

TEST_F(HttpFixture, OriginTable) {
  dev->http_port.store(8080);
  struct Case {
    const char* origin;
    bool passes;
  };
  // An origin passes when its host is one the prop answers to and its port is absent, 80 or the
  // prop's own 8080. Case, outer spaces and one final slash do not matter. The port is compared
  // strictly: "080" and "+80" fail although both read as 80.
  const Case cases[] = {
      {"http://192.168.4.1", true},
      {"http://127.0.0.1:80", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/", true},
      {"  HTTP://LF-024C46000000.LOCAL  ", true},
      {"http://lf-024c46000000", true},
      {"https://127.0.0.1", false},
      {"http://127.0.0.1/x", false},
      {"http://127.0.0.1:080", false},
      {"http://127.0.0.1:+80", false},
      {"http://127.0.0.1:8081", false},
      {"http://evil.example", false},
      {"null", false},
      {"", false},
      {"http://127.0.0.1\x7f", false},
      {"http://user@127.0.0.1", false},
  };
  ASSERT_EQ(sim_host_label(dev->mac), "lf-024c46000000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    // No key is set and DELETE is a route that changes state, so the origin alone decides between
    // 200 and 403.
    const auto r = call("DELETE", "/api/show", {}, {{"Origin", c.origin}});
    EXPECT_EQ(r.status, c.passes ? 200u : 403u);
    if (!c.passes) {
      EXPECT_EQ(r.body, R"({"error":"cross-origin request rejected"})");
    }
  }
  EXPECT_EQ(call("DELETE", "/api/show", {}, {{"Referer", "http://evil.example/"}}).status, 200u)
      << "only Origin takes part";
}

TEST_F(HttpFixture, TokensAreSingleUse) {
  EXPECT_EQ(call("DELETE", "/api/show").status, 200u) << "no key, no token needed";
  set_key();
  const auto none = call("DELETE", "/api/show");
  EXPECT_EQ(none.status, 401u);
  EXPECT_EQ(
      error(none),
      "network key required (key-derived token: Authorization: Bearer lf1.<nonce>.<tag>, nonce from GET "
      "/api/nonce)");
  EXPECT_EQ(header(none, "www-authenticate"), R"(Bearer realm="lumaforge", scheme="lf1")");
  EXPECT_EQ(header(none, "www-authenticate")->size(), 38u);

  // The header list is kept and sent twice on purpose: each call of auth() takes a fresh nonce, so
  // calling it again would make a new token that passes.
  const auto good = auth("DELETE", "/api/show");
  EXPECT_EQ(call("DELETE", "/api/show", {}, good).status, 200u);
  EXPECT_EQ(call("DELETE", "/api/show", {}, good).status, 401u) << "used once";

  // A wrong tag leaves the nonce usable.
  const auto nonce = *sim_issue_http_nonce(*dev);
  // One flipped key bit makes a well-formed token on the right nonce whose tag alone is wrong. The
  // nonce may be used up only after the tag has matched, or the right token below would fail too.
  Key32 other = kTestKey;
  other[0] ^= 1;
  const std::string wrong = proto::make_http_bearer_token(other, dev->mac, nonce, "DELETE", "/api/show");
  const std::string right = proto::make_http_bearer_token(kTestKey, dev->mac, nonce, "DELETE", "/api/show");
  EXPECT_EQ(call("DELETE", "/api/show", {}, {{"Authorization", wrong}}).status, 401u);
  EXPECT_EQ(call("DELETE", "/api/show", {}, {{"Authorization", right}}).status, 200u);

  // Another method or target.
  EXPECT_EQ(call("DELETE", "/api/show", {}, auth("PUT", "/api/show")).status, 401u);
  // A cross-origin request with a valid token is refused and its nonce stays usable.
  const auto n2 = *sim_issue_http_nonce(*dev);
  const std::string t2 = proto::make_http_bearer_token(kTestKey, dev->mac, n2, "DELETE", "/api/show");
  // The 403 shows that the origin is checked before the token. If the nonce were taken first, the
  // same token could not pass on the next call.
  EXPECT_EQ(
      call("DELETE", "/api/show", {}, {{"Authorization", t2}, {"Origin", "http://evil.example"}}).status,
      403u);
  EXPECT_EQ(call("DELETE", "/api/show", {}, {{"Authorization", t2}}).status, 200u);
  // An Authorization value that is not text counts as absent.
  EXPECT_EQ(call("DELETE", "/api/show", {}, {{"Authorization", "Bearer \x01"}}).status, 401u);
  // Reading routes never ask.
  EXPECT_EQ(call("GET", "/api/config").status, 200u);
}

TEST_F(HttpFixture, NonceAgeLimit) {
  set_key();
  // The limit is inclusive: a nonce 120 s old still passes and one of 121 s does not.
  for (const auto& [age_s, passes] : {std::pair{120, true}, std::pair{121, false}}) {
    SCOPED_TRACE(age_s);
    const auto nonce = *sim_issue_http_nonce(*dev);
    const std::string t = proto::make_http_bearer_token(kTestKey, dev->mac, nonce, "DELETE", "/api/show");
    // The clock is fake, so the age is exact and the test does not wait.
    advance_us(std::int64_t{age_s} * 1'000'000);
    EXPECT_EQ(call("DELETE", "/api/show", {}, {{"Authorization", t}}).status, passes ? 200u : 401u);
    EXPECT_FALSE(sim_take_http_nonce(*dev, nonce)) << "the slot is freed either way";
  }
}

TEST_F(HttpFixture, ConcurrentUseOfOneTokenPassesOnce) {
  set_key();
  const auto headers = auth("DELETE", "/api/show");
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // The guard is called without the router, so the two internal headers that tagging would add
      // are given by hand. A nullopt result means the request may go on.
      if (guard_sim_mutating_request(
              *dev, std::vector<net::HttpHeader>{headers[0],
                                                 {std::string(kInternalMethodHeader), "DELETE"},
                                                 {std::string(kInternalTargetHeader), "/api/show"}}) ==
          std::nullopt) {
        ++passed;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Looking up the nonce and removing it must be one step under concurrency; as two steps, several
  // threads could find the same nonce before one removed it.
  EXPECT_EQ(passed.load(), 1);
}

TEST(SimHttpValues, EscapeHtml) {
  EXPECT_EQ(escape_html(R"(a<b&c>"d'e)"), "a&lt;b&amp;c&gt;&quot;d'e");
  // Text that already looks escaped is escaped again, so a page shows it exactly as it was given.
  EXPECT_EQ(escape_html("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape_html("plain text"), "plain text");
}

TEST(SimHttpValues, BrightnessLimit) {
  using J = nlohmann::json;
  // Values from 0 to 1 are a share of 65535, rounded: 0.5 gives 32767.5 and so 32768, and 0.25
  // gives 16383.75 and so 16384. Above 1 the value is taken as the limit itself with its fraction
  // cut off, so 1.5 becomes 1, while 1 means full brightness.
  const std::pair<J, std::optional<std::uint16_t>> cases[] = {
      {J(0), 0},
      {J(0.5), 32768},
      {J(1), 65535},
      {J(1.0), 65535},
      {J(2), 2},
      {J(1.5), 1},
      {J(300.7), 300},
      {J(65535), 65535},
      {J(0.25), 16384},
      {J(-0.1), std::nullopt},
      {J(65536), std::nullopt},
      {J("0.5"), std::nullopt},
      {J(nullptr), std::nullopt},
      {J(70000), std::nullopt},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(parse_brightness_limit(v), want) << v.dump();
}

TEST(SimHttpValues, LedPin) {
  using J = nlohmann::json;
  // Whole numbers from -1 to 48 are valid, also when written as a float such as 12.0. Text is
  // refused even if it holds a number.
  const std::pair<J, bool> cases[] = {
      {J(-1), true},  {J(-1.0), true}, {J(0), true},    {J(48), true},   {J(12.0), true},
      {J(-2), false}, {J(49), false},  {J(3.5), false}, {J("4"), false}, {J(nullptr), false},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(is_valid_led_pin(v), want) << v.dump();
}

TEST(SimHttpValues, U32Text) {
  // Outer spaces, a plus sign and a 0x or 0X prefix are accepted. One past the largest value,
  // 4294967296 or 0x100000000, is refused and does not wrap to 0.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {" 42 ", 42},
      {"0x1F", 31},
      {"0X1f", 31},
      {"+7", 7},
      {"0x0000002A", 42},
      {"4294967295", 4294967295u},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_u32_text(text), want) << text;
}

TEST(SimHttpValues, FormDecoding) {
  // The body is split at & and = before decoding, so an escaped %26 or %3D stays part of the
  // value.
  const auto f = parse_form_body("ssid=My+Net%26Co%3D1&remove=0");
  EXPECT_EQ(f.at("ssid"), "My Net&Co=1");
  EXPECT_EQ(f.at("remove"), "0");
  // A name without "=" is dropped, an empty name is kept, and the last of two equal names wins,
  // which leaves two entries.
  const auto g = parse_form_body("name&ssid=x&=y&ssid=z");
  EXPECT_EQ(g.size(), 2u);
  EXPECT_EQ(g.at("ssid"), "z");
  EXPECT_EQ(g.at(""), "y");
  // Broken escapes stay as typed. A plus sign is accepted as part of the hex number, so "%+F" is
  // byte 15, but a minus is not. A lone 0xFF is not valid UTF-8 and becomes the replacement
  // character U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"%zz", "%zz"},         {"a%4", "a%4"},          {"%", "%"},     {"%-1", "%-1"}, {"%+F", "\x0f"},
      {"%C3%A9", "\xc3\xa9"}, {"%FF", "\xef\xbf\xbd"}, {"a=b", "a=b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_form(in), out) << in;
}

TEST(SimHttpValues, QueryFields) {
  constexpr std::string_view keys[] = {"sha256", "force"};
  // A repeated name matters only if it is among the keys asked for, so the two "other" fields do
  // no harm. Unlike in a form body, a name without "=" is kept, with an empty value.
  const auto q = read_query_fields("sha256=AB%20c&other=1&other=2&force", keys);
  EXPECT_FALSE(q.error);
  EXPECT_EQ(q.get("sha256"), "AB c");
  EXPECT_EQ(q.get("force"), "");
  const auto dup = read_query_fields("force=1&force=0", keys);
  ASSERT_TRUE(dup.error);
  EXPECT_TRUE(dup.error->starts_with("Failed to deserialize query string"));
}

TEST(SimHttpValues, FeaturesJson) {
  EXPECT_EQ(sim_json_text(sim_features_json(false, std::nullopt)),
            R"({"http_auth":"lf1","net_key_set":false,"signed_ota":false,"tagged_transport":true})");
  Key32 k{};
  // Only the last byte is set, so the 62 zeros before "ab" prove the byte order and that leading
  // zeros are written.
  k[31] = 0xAB;
  const auto j = sim_features_json(true, k);
  EXPECT_EQ(j["ota_pubkey"], std::string(62, '0') + "ab");
  EXPECT_EQ(j["signed_ota"], true);
}

TEST(SimHttpValues, OwnerJson) {
  SimState s;
  s.foreign_beacons = 3;
  s.takeovers = 1;
  EXPECT_EQ(sim_json_text(sim_owner_json(s, 10'000'000)),
            R"({"active":false,"age_ms":-1,"epoch":0,"foreign":"","foreign_beacons":3,"freewheel":false,)"
            R"("id":"","priority":0,"session":"","takeovers":1})");
  proto::BeaconOwner owner;
  owner.sender_id = 42;
  // The age is 10,000,000 - 9,000,500 = 999,500 us, and cutting it to whole milliseconds gives
  // 999.
  owner.time_us = 9'000'500;
  owner.beacon.epoch = 5;
  s.tracker.owner = owner;
  auto j = sim_owner_json(s, 10'000'000);
  EXPECT_EQ(j["id"], "0000002a");
  EXPECT_EQ(j["active"], true);
  EXPECT_EQ(j["priority"], 100);
  EXPECT_EQ(j["session"], "");
  EXPECT_EQ(j["age_ms"], 999);
  EXPECT_EQ(j["epoch"], 5);
  // Until here the beacon had no ownership part and was reported as active with priority 100 and
  // no session. With one, these three values come from it.
  s.tracker.owner->beacon.ownership = proto::BeaconOwnership{0, 7, 0xBEEF, 0};
  j = sim_owner_json(s, 10'000'000);
  EXPECT_EQ(j["active"], false);
  EXPECT_EQ(j["priority"], 7);
  EXPECT_EQ(j["session"], "0000beef");
  // A foreign sender is shown for less than 5 s; at exactly 5,000,000 us it is gone.
  for (const auto& [ago, shown] : {std::pair{4'999'000, true}, std::pair{5'000'000, false}}) {
    s.tracker.last_foreign = proto::ForeignSender{0x99, 10'000'000 - ago};
    EXPECT_EQ(sim_owner_json(s, 10'000'000)["foreign"], shown ? "00000099" : "") << ago;
  }
}

}  // namespace
}  // namespace sim
