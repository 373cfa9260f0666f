/*
 * Pins the byte-level results of the key chain that leads from an X25519 exchange and a typed
 * pairing code to the tags on messages. The shared secret and the code key join in the exchange
 * key; client secret, auth key and session key then follow, each derived from the one before.
 * Small helpers turn hex text into Key32 values and back, so expectations can be written as text.
 * Some tests replay fixed vectors or rebuild an HMAC by hand, while others run whole pairings with
 * fresh key pairs through pair_once and examine what those pairings leave behind.
 */
#include "remote/keys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "base/testing/build_paths.hpp"
#include "crypto/hmac.hpp"

namespace {

using remote::Key32;

// Text that does not parse is recorded as a failure, but the test goes on with a default key. The
// first message in the output is then the one to look at, as later mismatches may just follow from
// it.
Key32 key_of(std::string_view hex) {
  auto k = remote::parse_hex_key32(hex);
  EXPECT_TRUE(k) << hex;
  return k.value_or(Key32{});
}

std::string hex_of(const Key32& k) {
  return base::to_hex(k);
}

// If the file cannot be opened the text stays empty and json::parse throws, so the test fails with
// an exception instead of passing with nothing compared.
nlohmann::json load_vectors() {
  std::ifstream in(std::string(STAGEHAND_SOURCE_DIR) + "/remote/tests/data/vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// The span views the caller's characters without copying them, so the text has to outlive the
// span. The calls below pass it straight into an HMAC within one expression, where even a
// temporary lives long enough.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Vectors made by a second implementation (make_vectors.py): with and without a network key,
// every step of the chain from the typed code to the message tags.
TEST(RemoteKeys, MatchIndependentVectors) {
  const nlohmann::json vectors = load_vectors();
  const auto& in = vectors.at("inputs");
  const std::string sn = in.at("serverNonce"), cn = in.at("clientNonce"), cid = in.at("clientId");
  const crypto::X25519PrivateKey client(key_of(in.at("clientPrivate").get<std::string>()));
  const crypto::X25519PrivateKey server(key_of(in.at("serverPrivate").get<std::string>()));
  EXPECT_EQ(remote::remote_kx_text(client), in.at("clientKx"));
  EXPECT_EQ(remote::remote_kx_text(server), in.at("serverKx"));
  // Asserted before the loop, since a loop over an empty list would check nothing and still pass.
  ASSERT_EQ(vectors.at("chains").size(), 2u);
  std::set<std::string> secrets;
  for (const auto& chain : vectors.at("chains")) {
    SCOPED_TRACE(chain.at("networkKey").dump());
    std::optional<Key32> network_key;
    if (!chain.at("networkKey").is_null()) network_key = key_of(chain.at("networkKey").get<std::string>());

    // Both sides reach the same shared secret from what the other sent.
    const auto at_primary = remote::primary_kx_secret(server, in.at("clientKx").get<std::string>());
    const auto at_remote = remote::remote_side_kx_secret(client, in.at("serverKx").get<std::string>());
    // Stops the test here if either side refused, because the lines below dereference both
    // results.
    ASSERT_TRUE(at_primary && at_remote);
    EXPECT_EQ(hex_of(*at_primary), chain.at("sharedSecret"));
    EXPECT_EQ(*at_primary, *at_remote);

    const Key32 code_key = remote::derive_pairing_code_key(network_key, in.at("code").get<std::string>());
    EXPECT_EQ(hex_of(code_key), chain.at("pairingCodeKey"));
    // The vectors also hold the code as it was typed. Both texts must give the same key, so any
    // tidying of the typed form has to happen inside derive_pairing_code_key.
    EXPECT_EQ(remote::derive_pairing_code_key(network_key, in.at("typedCode").get<std::string>()), code_key);
    // Both public texts go in beside the shared secret, the client's first. The two sides have to
    // agree on that order, or they would reach different exchange keys from the same pairing.
    const Key32 exchange = remote::derive_remote_exchange_key(
        code_key, *at_primary, in.at("clientKx").get<std::string>(), in.at("serverKx").get<std::string>());
    EXPECT_EQ(hex_of(exchange), chain.at("exchangeKey"));
    EXPECT_EQ(remote::remote_pair_proof(exchange, sn, cn, cid), chain.at("pairProof"));
    const Key32 secret = remote::derive_client_secret(exchange, sn, cn, cid);
    EXPECT_EQ(hex_of(secret), chain.at("clientSecret"));
    // The network key enters a second time here, after its first use in the code key, so the auth
    // key depends on it directly and not just through the secret.
    const Key32 auth_key = remote::derive_remote_auth_key(secret, network_key);
    EXPECT_EQ(hex_of(auth_key), chain.at("authKey"));
    EXPECT_EQ(remote::remote_auth_proof(auth_key, sn, cn, cid), chain.at("authProof"));
    // The nonces swap places compared with remote_auth_proof above: client first, then server.
    EXPECT_EQ(remote::remote_server_proof(auth_key, cn, sn), chain.at("serverProof"));
    // Both nonces go into the session key, so a new pair of nonces gives new message tags although
    // the client secret stays the same.
    const Key32 session = remote::derive_remote_session_key(auth_key, sn, cn);
    EXPECT_EQ(hex_of(session), chain.at("sessionKey"));
    for (const auto& t : chain.at("tags")) {
      EXPECT_EQ(
          remote::remote_labeled_proof(session, t.at("kind").get<std::string>(),
                                       t.at("seq").get<std::uint64_t>(), t.at("body").get<std::string>()),
          t.at("tag"))
          << t.at("kind");
    }
    secrets.insert(hex_of(secret));
  }
  EXPECT_EQ(secrets.size(), 2u);  // the network key changes the chain
}

// Rebuilds one tag by hand: HMAC-SHA256 under the session key over the kind, the sequence number
// as eight bytes and the body, cut to its first 8 bytes and written as 16 hex digits. Number 1 is
// the bytes 1,0,0,0,0,0,0,0; in big-endian order the 1 would come last and the tag would differ.
// The checks that follow change one input at a time.
TEST(RemoteKeys, SeqEntersLittleEndianAndEveryInputMovesTheTag) {
  const Key32 session = key_of("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string body = R"({"cmd":"go"})";
  const std::array<std::uint8_t, 8> one{1, 0, 0, 0, 0, 0, 0, 0};
  const Key32 digest = crypto::hmac_sha256(session, {bytes_of("cmd"), one, bytes_of(body)});
  const std::string tag = remote::remote_labeled_proof(session, "cmd", 1, body);
  EXPECT_EQ(tag, base::to_hex(std::span<const std::uint8_t>(digest.data(), 8)));
  EXPECT_EQ(tag.size(), 16u);
  EXPECT_NE(remote::remote_labeled_proof(session, "cmd", 1, R"({"cmd":"Go"})"), tag);
  EXPECT_NE(remote::remote_labeled_proof(session, "ack", 1, body), tag);
  EXPECT_NE(remote::remote_labeled_proof(session, "cmd", 2, body), tag);
  // This body parses to the same JSON value, yet its tag differs, because the tag covers
  // characters and not meaning. A receiver has to verify the text exactly as it arrived, not a
  // version it parsed and wrote again.
  EXPECT_NE(remote::remote_labeled_proof(session, "cmd", 1, R"({"cmd": "go"})"), tag);  // re-spaced
}

TEST(RemoteKeys, ServerProofTakesTheClientNonceFirst) {
  const Key32 auth_key = key_of("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");
  const std::string sn = "9f86d081884c7d659a2feaa0c55ad015", cn = "a3c1f0e8d2b74c5e96a0b1c2d3e4f506";
  // The nonces are hashed as their hex characters, 32 bytes each, and not as the 16 bytes they
  // spell. Decoding them first would give another proof.
  const Key32 expected =
      crypto::hmac_sha256(auth_key, {bytes_of(remote::kLabelServerProof), bytes_of(cn), bytes_of(sn)});
  EXPECT_EQ(remote::remote_server_proof(auth_key, cn, sn), hex_of(expected));
  EXPECT_NE(remote::remote_server_proof(auth_key, sn, cn), hex_of(expected));
  EXPECT_FALSE(remote::proof_text_equal(remote::remote_server_proof(auth_key, sn, cn), hex_of(expected)));
}

// The widths are written out by hand, so an edit to a label shows up here; it would change what is
// derived with that label and break agreement with a device that still uses the former text.
// Labels must also differ from one another: remote_pair_proof and derive_client_secret take the
// same key and the same three texts, and a shared label could make the proof sent in the open
// equal to the secret.
TEST(RemoteKeys, LabelsHaveTheirWidthsAndDiffer) {
  const std::array<std::pair<std::string_view, std::size_t>, 8> labels{{
      {remote::kLabelPairingCode, 14},
      {remote::kLabelPairProof, 14},
      {remote::kLabelClientSecret, 16},
      {remote::kLabelAuthKey, 18},
      {remote::kLabelAuthProof, 14},
      {remote::kLabelServerProof, 16},
      {remote::kLabelSessionKey, 17},
      {remote::kLabelExchangeKey, 18},
  }};
  std::set<std::string_view> seen;
  for (const auto& [label, width] : labels) {
    EXPECT_EQ(label.size(), width) << label;
    seen.insert(label);
  }
  EXPECT_EQ(seen.size(), labels.size());
}

// A key is exactly 64 hex digits in either case. The last two rows have the right length but a
// wrong character: the "g" is no hex digit, and the blank in " 0" would slip through a number
// parser that skips leading spaces.
TEST(RemoteKeys, ParseHexKey32Table) {
  const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string upper = hex64;
  // std::toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {hex64, true},
      {upper, true},
      {hex64.substr(0, 63), false},
      {hex64.substr(0, 62), false},
      {hex64 + "00", false},
      {"", false},
      {hex64.substr(0, 63) + "g", false},
      {hex64.substr(0, 62) + " 0", false},
  };
  for (const Case& c : cases) {
    const auto key = remote::parse_hex_key32(c.text);
    EXPECT_EQ(key.has_value(), c.reads) << c.text;
    if (key) {
      // The uppercase row ends here too: it reads to the same bytes and is printed back in
      // lowercase.
      EXPECT_EQ(hex_of(*key), hex64);
    }
  }
}

// The comparison is of exact text: proofs that differ just in letter case count as different,
// although they spell the same bytes.
TEST(RemoteKeys, ProofTextEqualTable) {
  const std::string proof = "af8044191bd8a6ae08999fd477b20cca44d3888dad42ca38c6525cdd558f198e";
  std::string upper = proof;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string last_changed = proof;
  // The proof ends in 'e', so just the final character changes. A comparison that stopped early or
  // looked at a prefix would call the two equal.
  last_changed.back() = 'f';
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {proof, proof, true},  {proof, proof.substr(0, 63), false},
      {proof, upper, false}, {proof, last_changed, false},
      {"", "", true},        {proof, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(remote::proof_text_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// Codes match by exact text. A capital letter or a trailing blank makes a code unknown, and an
// unknown code reads as "protocol error", so a code this side has not heard of still gives a text
// to show.
TEST(RemoteKeys, ErrorTextTable) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"version", "incompatible Stagehand versions"},
      {"revoked", "the primary removed this remote"},
      {"bad_code", "wrong pairing code"},
      {"bad_proof", "authentication failed"},
      {"forbidden", "not allowed by the primary"},
      {"key_mismatch", "the show-network keys differ \u2014 set the same key on both devices"},
      {"pairing_closed", "pairing is not open on the primary (open it in Settings \u2192 Remote control)"},
      {"unknown_client", "this device is not paired (any more) \u2014 pair again with a code"},
      {"protocol", "protocol error"},
      {"Revoked", "protocol error"},
      {"", "protocol error"},
      {"revoked ", "protocol error"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(remote::remote_error_text(code), text) << code;
}

// Each nonce is 32 hex digits, that is 16 random bytes. A repeat among eight such values by chance
// is so unlikely that one points to a broken source of randomness.
TEST(RemoteKeys, NoncesAreFreshLowercaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string nonce = remote::random_nonce_hex();
    ASSERT_EQ(nonce.size(), 32u);
    for (char c : nonce) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << nonce;
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(RemoteKeys, WithoutNetworkKeyTheCodeKeyUsesZeroKeyAndAuthKeyTheLabelAlone) {
  const Key32 zero{};
  EXPECT_EQ(remote::derive_pairing_code_key(std::nullopt, "123456"),
            crypto::hmac_sha256(zero, {bytes_of(remote::kLabelPairingCode), bytes_of("123456")}));
  const Key32 secret = key_of("0101010101010101010101010101010101010101010101010101010101010101");
  EXPECT_EQ(remote::derive_remote_auth_key(secret, std::nullopt),
            crypto::hmac_sha256(secret, {bytes_of(remote::kLabelAuthKey)}));
}

// ---- The pairing an observer cannot break ----

struct Side {
  crypto::X25519PrivateKey key;
  std::string kx;
};

Side fresh_side() {
  auto key = crypto::X25519PrivateKey::generate();
  EXPECT_TRUE(key);
  Side side{*key, ""};
  // Computed from the key already stored in the side, so the public text and the private key
  // belong together.
  side.kx = remote::remote_kx_text(side.key);
  return side;
}

// What one pairing puts on the wire, and the shared secret that it does not.
struct RecordedPairing {
  // pair_once fills these by position. They are all strings, so swapping two of them, such as the
  // nonces, would still compile.
  std::string client_id, client_nonce, server_nonce, client_kx, server_kx, proof;
  Key32 shared{};
};

// Plays both ends of one pairing. The id and the nonces are constants while both key pairs are new
// on each call, so two results for the same code and network key differ through the key exchange
// alone.
RecordedPairing pair_once(const std::optional<Key32>& network_key, std::string_view code) {
  const Side client = fresh_side(), server = fresh_side();
  RecordedPairing r{"5e0b1c9d7a3f4e21",
                    "a3c1f0e8d2b74c5e96a0b1c2d3e4f506",
                    "9f86d081884c7d659a2feaa0c55ad015",
                    client.kx,
                    server.kx,
                    "",
                    {}};
  const auto at_remote = remote::remote_side_kx_secret(client.key, server.kx);
  const auto at_primary = remote::primary_kx_secret(server.key, client.kx);
  EXPECT_TRUE(at_remote && at_primary);
  r.shared = *at_remote;
  EXPECT_EQ(*at_remote, *at_primary);
  const Key32 exchange = remote::derive_remote_exchange_key(
      remote::derive_pairing_code_key(network_key, code), r.shared, r.client_kx, r.server_kx);
  r.proof = remote::remote_pair_proof(exchange, r.server_nonce, r.client_nonce, r.client_id);
  return r;
}

// Pads with zeros on the left: 42 becomes "000042". The number must stay below 1,000,000, since a
// seventh digit would make 6 - code.size() wrap around to a huge count.
std::string six_digits(std::uint32_t n) {
  std::string code = std::to_string(n);
  return std::string(6 - code.size(), '0') + code;
}

TEST(RemotePairingFix, ARecordedPairingRevealsNoCodeButTheSharedSecretWould) {
  const std::string code = "731904";
  const RecordedPairing r = pair_once(std::nullopt, code);
  // Every code against everything that travelled: the proof keyed by the code key alone is the
  // only one a recording lets anyone compute (the exchange key needs the shared secret, which
  // needs a private key). For contrast, the same search given the shared secret.
  // Four threads share the million codes; each counts its own hits.
  constexpr std::uint32_t kThreads = 4, kCodes = 1'000'000;
  std::array<std::size_t, kThreads> hits{};
  // Each worker writes just the elements at its own index, so no lock is needed.
  std::array<std::vector<std::string>, kThreads> finds;
  {
    // The jthreads join when this vector is destroyed at the end of the block. The totals below
    // must therefore stay outside the block, where the workers have finished.
    std::vector<std::jthread> workers;
    for (std::uint32_t t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        // Thread t takes t, t + 4, t + 8 and so on, so each code is tried exactly once. Code
        // 731904 is divisible by 4 and falls to thread 0.
        for (std::uint32_t n = t; n < kCodes; n += kThreads) {
          const std::string candidate = six_digits(n);
          const Key32 code_key = remote::derive_pairing_code_key(std::nullopt, candidate);
          if (remote::remote_pair_proof(code_key, r.server_nonce, r.client_nonce, r.client_id) == r.proof) {
            ++hits[t];
          }
          const Key32 real = remote::derive_remote_exchange_key(code_key, r.shared, r.client_kx, r.server_kx);
          if (remote::remote_pair_proof(real, r.server_nonce, r.client_nonce, r.client_id) == r.proof) {
            finds[t].push_back(candidate);
          }
        }
      });
    }
  }
  std::size_t observer_hits = 0;
  std::vector<std::string> found;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    observer_hits += hits[t];
    found.insert(found.end(), finds[t].begin(), finds[t].end());
  }
  EXPECT_EQ(observer_hits, 0u);
  // Exactly one candidate fits, which also shows that no other code leads to the same proof by
  // coincidence.
  EXPECT_EQ(found, std::vector<std::string>{code});
}

TEST(RemotePairingFix, SameCodeIdsAndNoncesGiveDifferentProofs) {
  const Key32 network_key = key_of("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f");
  // Runs once without and once with a network key, because the difference between the proofs has
  // to come from the fresh key pairs in both setups.
  for (const std::optional<Key32>& key : {std::optional<Key32>{}, std::optional<Key32>{network_key}}) {
    const RecordedPairing a = pair_once(key, "042917");
    const RecordedPairing b = pair_once(key, "042917");
    EXPECT_NE(a.proof, b.proof);
    EXPECT_NE(a.shared, b.shared);
  }
}

TEST(RemotePairingFix, BadKxIsRefusedOnBothSides) {
  const Side own = fresh_side();
  // If the hex of this key happened to hold digits alone, uppercasing would change nothing and the
  // text would be a valid kx. The table then uses 63 letters instead, which is refused for its
  // length.
  std::string upper = own.kx;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // For the points of small order, X25519 gives a result that does not depend on the private key,
  // so such a value would fix the shared secret in advance. The other rows break the text form:
  // wrong case, wrong length or a character that is not hex.
  const std::string refused[] = {
      std::string(64, '0'),                                                // the all-zero point
      "0100000000000000000000000000000000000000000000000000000000000000",  // order 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      upper == own.kx ? std::string(63, 'a') : upper,                      // not lowercase
      own.kx.substr(0, 62),
      own.kx + "00",
      "",
      own.kx.substr(0, 63) + "x",
  };
  for (const std::string& kx : refused) {
    const auto primary = remote::primary_kx_secret(own.key, kx);
    ASSERT_FALSE(primary) << kx;
    // The two sides report the same refusal differently: the primary gets an Error with a code and
    // a message, the remote a plain text.
    EXPECT_EQ(primary.error(), (remote::Error{"protocol", "bad hello"})) << kx;
    const auto at_remote = remote::remote_side_kx_secret(own.key, kx);
    ASSERT_FALSE(at_remote) << kx;
    EXPECT_EQ(at_remote.error(), "not a Lumaforge Stagehand") << kx;
  }
  // The same private key accepts a proper kx, so the refusals above come from the texts and not
  // from the key.
  EXPECT_TRUE(remote::primary_kx_secret(own.key, fresh_side().kx));
}

}  // namespace
