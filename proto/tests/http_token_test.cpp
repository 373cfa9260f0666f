// Bearer tokens: the tag and header on the client side; the nonce table, header parsing, the gate
// and the Origin rules on the prop side.
#include "proto/http_token.hpp"
#include "base/ascii.hpp"

#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace proto {
namespace {

// Byte i is seed * 3 + i cut to eight bits, so token_key(1) starts 3, 4, 5 and token_key(2) starts
// 6, 7, 8. Keys from two different seeds differ in every byte.
NetKey token_key(std::uint8_t seed) {
  NetKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return key;
}

const NetKey kTokenKey = token_key(1);
const MacAddress kTokenMac = {0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56};
const HttpNonce kNonce = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                          0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0xee, 0xff};
// The same sixteen bytes as kNonce in lower-case hex. Header tests build text from this and
// compare the parsed result with kNonce, so the two must be changed together.
const std::string kNonceHex = "000102030405060708090a0b0c0deeff";
const std::string kTarget =
    "/api/show?slot=2&sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08&build=42";

std::string tag_hex(const HttpTokenTag& tag) {
  return base::to_hex(tag);
}

// ---- Client side --------------------------------------------------------------------------------

// The tag is HMAC-SHA-256 over label, MAC, nonce, method, space and target laid end to end.
TEST(HttpTokenTag, IsHmacOverLabelMacNonceMethodAndTargetInOrder) {
  // The label is hashed together with its closing zero byte, so eleven bytes are copied and the
  // next line checks that the last of them is that zero.
  std::vector<std::uint8_t> message(kHttpTokenContext, kHttpTokenContext + 11);
  EXPECT_EQ(message.back(), 0);
  message.insert(message.end(), kTokenMac.begin(), kTokenMac.end());
  message.insert(message.end(), kNonce.begin(), kNonce.end());
  const std::string request = "PUT " + kTarget;
  message.insert(message.end(), request.begin(), request.end());
  const auto digest = crypto::hmac_sha256_any_key(kTokenKey, {message});

  const HttpTokenTag tag = http_token_tag(kTokenKey, kTokenMac, kNonce, "PUT", kTarget);
  // The comparison runs over the tag's length, 16 bytes, while the digest has 32, so the tag is
  // the first half of the HMAC.
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), digest.begin()));
}

TEST(HttpTokenTag, MethodCaseDoesNotMatterButEverythingElseDoes) {
  const HttpTokenTag base = http_token_tag(kTokenKey, kTokenMac, kNonce, "PUT", kTarget);
  for (const char* method : {"put", "Put", "pUT"}) {
    EXPECT_EQ(http_token_tag(kTokenKey, kTokenMac, kNonce, method, kTarget), base) << method;
  }
  // Only ASCII letters are raised.
  EXPECT_EQ(http_token_tag(kTokenKey, kTokenMac, kNonce, "m-search", "/"),
            http_token_tag(kTokenKey, kTokenMac, kNonce, "M-SEARCH", "/"));
  // C3 A9 and C3 89 are the lower-case and upper-case e with acute in UTF-8. Unicode-aware
  // upper-casing would make the two methods equal; here the bytes go into the HMAC unchanged and
  // the tags differ.
  EXPECT_NE(http_token_tag(kTokenKey, kTokenMac, kNonce, "PUT\xC3\xA9", "/"),
            http_token_tag(kTokenKey, kTokenMac, kNonce, "PUT\xC3\x89", "/"));

  MacAddress other_mac = kTokenMac;
  other_mac[5] ^= 1;
  HttpNonce other_nonce = kNonce;
  other_nonce[0] ^= 1;
  EXPECT_NE(http_token_tag(kTokenKey, kTokenMac, kNonce, "POST", kTarget), base);
  EXPECT_NE(http_token_tag(token_key(2), kTokenMac, kNonce, "PUT", kTarget), base);
  EXPECT_NE(http_token_tag(kTokenKey, other_mac, kNonce, "PUT", kTarget), base);
  EXPECT_NE(http_token_tag(kTokenKey, kTokenMac, other_nonce, "PUT", kTarget), base);
}

// The target is hashed byte for byte without normalising, so path case, parameter order and a
// trailing & each give another tag.
TEST(HttpTokenTag, OneChangedCharacterOfTheTargetChangesTheTag) {
  std::string changed_sha = kTarget;
  // find returns where "sha256=" starts and that prefix is seven characters long, so this index is
  // the first digit of the hash.
  changed_sha[kTarget.find("sha256=") + 7] = 'a';  // 9f86... -> af86...
  const std::string targets[] = {
      changed_sha,
      "/api/show?slot=2&sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08&build=43",
      "/api/show?slot=3&sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08&build=42",
      "/api/shoW?slot=2&sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08&build=42",
      "/api/show?build=42&slot=2&sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      kTarget + "&",
  };
  const HttpTokenTag base = http_token_tag(kTokenKey, kTokenMac, kNonce, "PUT", kTarget);
  // Seeding the set with the unchanged tag makes each insert check two things at once: the variant
  // differs from the base and from the variants before it.
  std::set<HttpTokenTag> seen{base};
  for (const auto& target : targets) {
    EXPECT_TRUE(seen.insert(http_token_tag(kTokenKey, kTokenMac, kNonce, "PUT", target)).second) << target;
  }
  // Percent-encoding is taken as written.
  EXPECT_NE(http_token_tag(kTokenKey, kTokenMac, kNonce, "PUT", "/api/profile?id=a%2Fb"),
            http_token_tag(kTokenKey, kTokenMac, kNonce, "PUT", "/api/profile?id=a%2fb"));
}

TEST(MakeHttpBearerToken, HeaderForm) {
  const std::string header = make_http_bearer_token(kTokenKey, kTokenMac, kNonce, "PUT", kTarget);
  // 7 for "Bearer ", 4 for "lf1.", 32 nonce digits, a dot and 32 tag digits make 76 characters.
  EXPECT_EQ(header.size(), kBearerTokenLength);
  EXPECT_EQ(header, "Bearer lf1." + kNonceHex + "." +
                        tag_hex(http_token_tag(kTokenKey, kTokenMac, kNonce, "PUT", kTarget)));
  const auto parsed = parse_bearer_token(header);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->nonce, kNonce);
  EXPECT_EQ(parsed->tag, http_token_tag(kTokenKey, kTokenMac, kNonce, "PUT", kTarget));
}

// ---- Header parsing -----------------------------------------------------------------------------

TEST(ParseBearerToken, Forms) {
  const std::string tag = "ffeeddccbbaa99887766554433221100";
  const std::string good = "Bearer lf1." + kNonceHex + "." + tag;
  const std::string upper_nonce = base::ascii_upper(kNonceHex);
  struct Case {
    std::string value;
    bool accepted;
  };
  // Letter case is free in the scheme, the version and the nonce digits, and white space may
  // surround the value or widen the gap after the scheme. Past that the form is strict: three
  // dot-separated parts, version lf1, and 32 digits in both nonce and tag. The row ending the
  // nonce in g keeps the length at 32, so only the digit check can refuse it.
  const Case cases[] = {
      {good, true},
      {"bearer lf1." + kNonceHex + "." + tag, true},
      {"BEARER LF1." + kNonceHex + "." + tag, true},
      {"bEaReR Lf1." + upper_nonce + "." + tag, true},
      {"  " + good + " \r\n", true},
      {"Bearer \t  lf1." + kNonceHex + "." + tag, true},
      {"Bearer\xC2\xA0lf1." + kNonceHex + "." + tag, true},  // a no-break space separates too
      {"Bearer lf1." + kNonceHex + "." + tag + ".", false},  // a fourth part, empty
      {"Bearer lf1." + kNonceHex + "." + tag + ".00", false},
      {"Bearer lf1." + kNonceHex.substr(1) + "." + tag, false},  // nonce of 31 characters
      {"Bearer lf1." + kNonceHex + "0." + tag, false},           // nonce of 33
      {"Bearer lf1." + kNonceHex + "." + tag.substr(1), false},
      {"Bearer lf1." + kNonceHex + "." + tag + " x", false},
      {"Bearer lf1." + kNonceHex + "x" + tag.substr(1), false},  // two parts
      {"Bearer lf1.." + tag, false},
      {"Bearer lf2." + kNonceHex + "." + tag, false},
      {"Bearer lf1x." + kNonceHex + "." + tag, false},
      {"Bearer ." + kNonceHex + "." + tag, false},
      {"Bearer lf1." + kNonceHex.substr(0, 31) + "g." + tag, false},
      {"Bearerlf1." + kNonceHex + "." + tag, false},  // no white space
      {"Bearers lf1." + kNonceHex + "." + tag, false},
      {"Basic lf1." + kNonceHex + "." + tag, false},
      {"lf1." + kNonceHex + "." + tag, false},
      {"Bearer", false},
      {"Bearer ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto parsed = parse_bearer_token(c.value);
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (parsed) {
      EXPECT_EQ(parsed->nonce, kNonce);
      EXPECT_EQ(parsed->tag, parse_hex16(tag).value());
    }
  }
}

// The row with a blank has 32 characters, a space and 31 digits, so it fails on content and not on
// length. Nothing is trimmed here, unlike around the whole header.
TEST(ParseHex16, ExactlyThirtyTwoDigits) {
  const std::pair<std::string, bool> cases[] = {
      {kNonceHex, true},
      {"000102030405060708090A0B0C0DEEFF", true},
      {kNonceHex.substr(1), false},
      {kNonceHex + "0", false},
      {" " + kNonceHex.substr(1), false},
      {"000102030405060708090a0b0c0deefg", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    const auto got = parse_hex16(text);
    EXPECT_EQ(got.has_value(), ok) << text;
    if (got) {
      EXPECT_EQ(*got, kNonce);
    }
  }
}

// ---- Nonce table --------------------------------------------------------------------------------

TEST(HttpNonceTable, LifetimeBoundary) {
  struct Case {
    std::uint64_t issued_s, presented_s;
    bool accepted;
  };
  // The limit of 120 s is inclusive: 1120 - 1000 = 120 passes and 1121 - 1000 = 121 does not. For
  // 10 - 1000 a plain unsigned subtraction would wrap to a huge age and refuse the nonce, which
  // the last row rules out.
  const Case cases[] = {
      {1000, 1000, true},  {1000, 1119, true},  {1000, 1120, true},
      {1000, 1121, false}, {1000, 5000, false}, {1000, 10, true},  // a clock before the issue counts as age 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.issued_s << " -> " << c.presented_s);
    // A new table for each case puts the nonce in slot 0, which the last check of the loop reads.
    HttpNonceTable table;
    const auto nonce = issue_http_nonce(table, c.issued_s);
    ASSERT_TRUE(nonce.has_value());
    EXPECT_EQ(take_http_nonce(table, *nonce, c.presented_s), c.accepted);
    // Taken either way: accepted or too old, it is gone.
    EXPECT_FALSE(take_http_nonce(table, *nonce, c.issued_s));
    EXPECT_FALSE(table.slots[0].in_use);
  }
}

TEST(HttpNonceTable, NinthNonceEvictsTheOldest) {
  HttpNonceTable table;
  std::vector<HttpNonce> issued;
  // Issued at 10, 11, ..., 17 but into slots out of time order: slot 3 holds the oldest.
  const std::uint64_t times[kHttpNonceSlots] = {14, 12, 15, 10, 16, 11, 17, 13};
  // An empty table fills from slot 0 upwards, so issued[i] lies in slot i and the index into times
  // is also the slot number.
  for (const auto t : times) issued.push_back(issue_http_nonce(table, t).value());
  EXPECT_EQ(std::set<HttpNonce>(issued.begin(), issued.end()).size(), kHttpNonceSlots);

  const HttpNonce ninth = issue_http_nonce(table, 20).value();
  EXPECT_EQ(table.slots[3].nonce, ninth);
  EXPECT_EQ(table.slots[3].issued_s, 20u);
  EXPECT_FALSE(take_http_nonce(table, issued[3], 20));
  for (std::size_t i = 0; i < issued.size(); ++i) {
    if (i != 3) {
      EXPECT_TRUE(take_http_nonce(table, issued[i], 20)) << i;
    }
  }
  EXPECT_TRUE(take_http_nonce(table, ninth, 20));
}

TEST(HttpNonceTable, EvictionAmongEqualAgesTakesTheLowestSlotAndFreedSlotsComeFirst) {
  HttpNonceTable table;
  std::vector<HttpNonce> issued;
  for (std::size_t i = 0; i < kHttpNonceSlots; ++i) issued.push_back(issue_http_nonce(table, 5).value());
  const HttpNonce ninth = issue_http_nonce(table, 5).value();
  EXPECT_EQ(table.slots[0].nonce, ninth);

  // Taking a nonce frees its slot. The next issue finds slot 4 free and evicts nobody, although
  // other slots still hold nonces from time 5.
  EXPECT_TRUE(take_http_nonce(table, issued[4], 6));
  EXPECT_FALSE(table.slots[4].in_use);
  const HttpNonce tenth = issue_http_nonce(table, 7).value();
  EXPECT_EQ(table.slots[4].nonce, tenth);  // the free slot, not the oldest
  EXPECT_TRUE(take_http_nonce(table, issued[1], 7));
}

// ---- The gate on an injected clock ------------------------------------------------------------

class HttpGate : public ::testing::Test {
 protected:
  base::FakeMonotonicClock clock;
  // Members are initialised in declaration order, so clock has to stay declared before the store
  // that is built on it. Advancing clock is what moves the store's uptime.
  HttpNonceStore nonces{clock};

  HttpNonce fresh_nonce() { return nonces.issue().value(); }
  // Plays the prop side with the fixed key and MAC. Method and target are those of the arriving
  // request and need not match what the token was made for, which lets a test pair a token with a
  // different request.
  bool send(const std::string& authorization, std::string_view method = "PUT",
            std::string_view target = kTarget) {
    return verify_http_bearer_token(authorization, kTokenKey, kTokenMac, method, target, nonces);
  }
  std::string token(const HttpNonce& nonce, std::string_view method = "PUT",
                    std::string_view target = kTarget, const NetKey& key = kTokenKey) {
    return make_http_bearer_token(key, kTokenMac, nonce, method, target);
  }
};

// The first pass consumes the nonce. The second header is identical and its tag still correct, so
// it is refused only because the nonce is no longer in the store.
TEST_F(HttpGate, ATokenPassesOnce) {
  const std::string header = token(fresh_nonce());
  EXPECT_TRUE(send(header));
  EXPECT_FALSE(send(header));
}

TEST_F(HttpGate, MethodCaseOfTheRequestDoesNotMatter) {
  EXPECT_TRUE(send(token(fresh_nonce(), "PUT"), "put"));
}

// The nonce is taken only after the tag has matched. If the gate took it first, the first
// mismatched header would consume it and the correct one at the end would fail.
TEST_F(HttpGate, AWrongTagDoesNotUseUpTheNonce) {
  const HttpNonce nonce = fresh_nonce();
  std::string changed_target = kTarget;
  changed_target.back() = '3';
  EXPECT_FALSE(send(token(nonce, "PUT", changed_target)));         // tag for another target
  EXPECT_FALSE(send(token(nonce, "POST")));                        // another method
  EXPECT_FALSE(send(token(nonce, "PUT", kTarget, token_key(9))));  // another key
  EXPECT_TRUE(send(token(nonce)));
}

TEST_F(HttpGate, MissingOrMalformedHeaderFails) {
  const HttpNonce nonce = fresh_nonce();
  // nullopt stands for a request without the header. It goes straight to the function because send
  // takes a string.
  EXPECT_FALSE(verify_http_bearer_token(std::nullopt, kTokenKey, kTokenMac, "PUT", kTarget, nonces));
  EXPECT_FALSE(send(""));
  EXPECT_FALSE(send(token(nonce) + ".00"));
  EXPECT_TRUE(send(token(nonce)));
}

TEST_F(HttpGate, UnknownNonceFails) {
  fresh_nonce();
  // The tag over this nonce is computed with the right key, so the only thing wrong is that the
  // store never issued it.
  HttpNonce made_up{};
  made_up[0] = 0x42;
  EXPECT_FALSE(send(token(made_up)));
}

TEST_F(HttpGate, LifetimeOnTheClock) {
  // Uptime counts whole seconds, so 120.999 s is still 120.
  const HttpNonce at_limit = fresh_nonce();
  const HttpNonce past_limit = fresh_nonce();
  // Both nonces are issued at uptime 0. 120,999,999 us is cut to 120 s, the last accepted age; one
  // more microsecond makes it 121 s and the second nonce is too old.
  clock.advance_us(120'999'999);
  EXPECT_EQ(nonces.uptime_s(), 120u);
  EXPECT_TRUE(send(token(at_limit)));
  clock.advance_us(1);
  EXPECT_EQ(nonces.uptime_s(), 121u);
  const std::string late = token(past_limit);
  EXPECT_FALSE(send(late));
  // Refused for its age and consumed: a newer nonce is unaffected, the old one is gone.
  EXPECT_FALSE(nonces.take(past_limit));
  EXPECT_TRUE(send(token(fresh_nonce())));
}

TEST_F(HttpGate, NinthNonceEvictsTheOldest) {
  std::vector<HttpNonce> issued;
  for (std::size_t i = 0; i < kHttpNonceSlots; ++i) {
    issued.push_back(fresh_nonce());
    // One second between issues gives the uptimes 0 to 7, so the first nonce is the single oldest
    // when the ninth is issued at 8.
    clock.advance_us(1'000'000);
  }
  fresh_nonce();
  EXPECT_FALSE(send(token(issued[0])));
  for (std::size_t i = 1; i < issued.size(); ++i) EXPECT_TRUE(send(token(issued[i]))) << i;
}

// ---- Origin ---------------------------------------------------------------------------------------

TEST(CheckRequestOrigin, Table) {
  const std::vector<std::string> hosts = {"192.168.4.1", "10.0.0.7", "lf-24a0c4.local", "poi-left.local"};
  const std::vector<std::uint16_t> no_ports;
  const std::vector<std::uint16_t> port_8080 = {8080};
  struct Case {
    std::optional<std::string> origin;
    bool allowed;
    bool allowed_with_8080;
  };
  // A missing or blank Origin passes. A given one must be plain http with a listed host, at most
  // one slash after it, and no user, path, query or fragment. Port 80 may be written out or left
  // off; another port passes only if it is listed, so the two valid 8080 rows are the ones whose
  // columns differ. Port text is strict: 080, +80, an empty port, 0 and 65536, one past the 16-bit
  // range, are refused.
  const Case cases[] = {
      {std::nullopt, true, true},
      {"", true, true},
      {"  \t", true, true},
      {"http://10.0.0.7", true, true},
      {"http://10.0.0.7:80", true, true},
      {"http://10.0.0.7/", true, true},
      {"http://10.0.0.7:80/", true, true},
      {" http://poi-left.local \r\n", true, true},
      {"http://POI-LEFT.LOCAL", true, true},
      {"HTTP://Lf-24A0C4.Local", true, true},
      {"https://10.0.0.7", false, false},
      {"http://10.0.0.7/api/show", false, false},
      {"http://10.0.0.7//", false, false},
      {"http://user@10.0.0.7", false, false},
      {"http://10.0.0.7?x=1", false, false},
      {"http://10.0.0.7#top", false, false},
      {"http://10.0.0.7\\x", false, false},
      {"http://10.0.0.7:8080", false, true},
      {"http://10.0.0.7:8080/", false, true},
      {"http://10.0.0.7:080", false, false},
      {"http://10.0.0.7:+80", false, false},
      {"http://10.0.0.7:", false, false},
      {"http://10.0.0.7:65536", false, false},
      {"http://10.0.0.7:0", false, false},
      {"http://:80", false, false},
      {"http://10.0.0.8", false, false},
      {"http://10.0.0.7.example.com", false, false},
      {"http://", false, false},
      {"http:///", false, false},
      {"http:10.0.0.7", false, false},
      {"10.0.0.7", false, false},
      {"null", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("(none)"));
    const auto origin = c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
    EXPECT_EQ(check_request_origin(origin, hosts, no_ports), c.allowed);
    EXPECT_EQ(check_request_origin(origin, hosts, port_8080), c.allowed_with_8080);
  }
}

// Missing and blank origins pass whatever the host list holds, so an empty list still lets them
// through while a given origin finds no match.
TEST(CheckRequestOrigin, EmptyHostListRefusesEveryGivenOrigin) {
  EXPECT_FALSE(check_request_origin("http://10.0.0.7", {}, {}));
  EXPECT_TRUE(check_request_origin(std::nullopt, {}, {}));
  EXPECT_TRUE(check_request_origin(" ", {}, {}));
}

}  // namespace
}  // namespace proto
