/*
 * Checks the crypto library against published vectors, against OpenSSL's own HMAC, and against
 * itself where two routes must give one result. Small helpers turn text and hexadecimal into byte
 * buffers, which the tests feed to the library and compare as bytes or as hex. Most vector tests
 * are paired with a negative half: a flipped bit, a longer message or a foreign character must
 * change the result or be refused. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/hex.hpp"
#include "crypto/base64.hpp"
#include "crypto/compare.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/hmac.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "crypto/x25519.hpp"

namespace {

// Copies exactly the characters of the view; no terminating zero is added, which would change
// every digest.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Two digits make one byte, so the buffer is sized before parsing. A failed parse marks the test
// as failed but still returns the buffer, so the caller keeps running.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out(hex.size() / 2);
  EXPECT_TRUE(base::parse_hex_bytes(hex, out)) << hex;
  return out;
}

// Builds the constant-byte keys and data that the HMAC vectors are written in.
std::vector<std::uint8_t> repeat(std::uint8_t b, std::size_t n) {
  return std::vector<std::uint8_t>(n, b);
}

// The one-shot route is checked with an empty and a short message, the incremental one with a
// message that needs a second block.
TEST(Sha256, KnownDigestsAndIncrementalAgree) {
  EXPECT_EQ(crypto::sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex(bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // These 56 bytes leave no room in one 64-byte block for the padding byte and the 8-byte length
  // (56 + 1 + 8 = 65), so finish() has to process two blocks.
  const auto message = bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  crypto::Sha256 inc;
  // Slices of 7 bytes never line up with the 64-byte block, so the state must carry partial input
  // from one update to the next. The min keeps the last slice inside the message for lengths that
  // 7 does not divide.
  for (std::size_t i = 0; i < message.size(); i += 7) {
    inc.update(std::span(message).subspan(i, std::min<std::size_t>(7, message.size() - i)));
  }
  EXPECT_EQ(base::to_hex(inc.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Inputs are raw bytes and the expected result is hex text, so that a truncated vector can be
// compared as a string prefix.
struct HmacCase {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> data;
  std::string expected_prefix;  // the vector's digest, or its first 128 bits for the truncation case
};

// The keys run from 4 to 131 bytes, which is why the any-length function is used rather than the
// 32-byte one. The 131-byte keys exceed the 64-byte block and take the path that hashes the key
// first.
TEST(Hmac, Rfc4231Vectors) {
  std::vector<std::uint8_t> key25;
  for (int i = 1; i <= 25; ++i) key25.push_back(static_cast<std::uint8_t>(i));
  const std::vector<HmacCase> cases = {
      {repeat(0x0b, 20), bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key25, repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeat(0x0c, 20), bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {repeat(0xaa, 131), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeat(0xaa, 131),
       bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
             "needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string got = base::to_hex(crypto::hmac_sha256_any_key(c.key, {c.data}));
    // The digest is cut to the length of the expectation: 32 hex digits for the truncation case,
    // all 64 for the others.
    EXPECT_EQ(got.substr(0, c.expected_prefix.size()), c.expected_prefix) << "RFC 4231 case " << i + 1;
  }
}

// Slice borders must leave no trace in the tag: one slice, three slices and a list with an empty
// slice in the middle all have to agree.
TEST(Hmac, SlicesActAsOneMessage) {
  crypto::Key32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  const auto whole = bytes("header|payload|trailer");
  const auto a = bytes("header|");
  const auto b = bytes("payload|");
  const auto c = bytes("trailer");
  EXPECT_EQ(crypto::hmac_sha256(key, {whole}), crypto::hmac_sha256(key, {a, b, c}));
  EXPECT_EQ(crypto::hmac_sha256(key, {whole}), crypto::hmac_sha256(key, {a, {}, b, c}));
  crypto::Key32 other = key;
  // Changing one bit of the last key byte must change the tag, which shows that the key is used to
  // its end.
  other[31] ^= 1;
  EXPECT_NE(crypto::hmac_sha256(key, {whole}), crypto::hmac_sha256(other, {whole}));
}

// The keyed state against OpenSSL's own HMAC, for keys and messages on both sides of the block
// boundaries (the pad blocks, and a message whose padding needs one more block), used many times
// over and copied.
TEST(Hmac, KeyedStateAgreesWithOpenSsl) {
  std::vector<std::uint8_t> message(300);
  // The step 31 is odd, so any 256 consecutive bytes are all different and a skipped or swapped
  // part of the message changes the tag.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 31 + 7);
  // Up to 63 bytes the key is padded with zeros, at 64 it fills the block exactly, and from 65 on
  // it is replaced by its digest.
  for (const std::size_t key_size : std::initializer_list<std::size_t>{0, 1, 32, 63, 64, 65, 140}) {
    const std::vector<std::uint8_t> key = repeat(static_cast<std::uint8_t>(0x40 + key_size), key_size);
    const crypto::HmacSha256Key keyed(key);
    const crypto::HmacSha256Key copy = keyed;
    // The inner hash has already taken a 64-byte pad block, and padding needs 9 more bytes. A
    // 55-byte message thus ends exactly at 128 bytes, while 56 bytes spill into a third block; 119
    // and 120 do the same one block later.
    for (const std::size_t size :
         std::initializer_list<std::size_t>{0, 1, 55, 56, 63, 64, 102, 119, 120, 128, 300}) {
      const std::span<const std::uint8_t> m(message.data(), size);
      std::array<std::uint8_t, 32> expected{};
      unsigned int length = 0;
      ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), m.data(), m.size(),
                     expected.data(), &length),
                nullptr);
      EXPECT_EQ(keyed.mac({m}), expected) << key_size << "-byte key, " << size << "-byte message";
      // The copy gets the message in two halves, for example 27 and 28 bytes of 55. Size 0 gives
      // two empty slices and size 1 an empty one followed by one byte.
      EXPECT_EQ(copy.mac({m.first(size / 2), m.subspan(size / 2)}), expected) << key_size << ", " << size;
      EXPECT_EQ(crypto::hmac_sha256_any_key(key, {m}), expected) << key_size << ", " << size;
    }
  }
}

// Each genuine signature must verify, then fail once for a damaged signature and once for a
// changed message.
TEST(Ed25519, Rfc8032VectorsAndTampering) {
  struct Case {
    std::string public_key, message, signature;
  };
  const Case cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf"
       "5f0595bbe24"
       "655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2"
       "eaeb4302a"
       "eeb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    const auto pk = unhex(c.public_key);
    const auto msg = unhex(c.message);
    auto sig = unhex(c.signature);
    // The fixed-extent spans below claim 32 and 64 bytes whatever the vectors hold, so a wrong
    // size must stop the test before they are built.
    ASSERT_EQ(pk.size(), 32u);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(crypto::ed25519_verify(std::span<const std::uint8_t, 32>(pk.data(), 32), msg,
                                       std::span<const std::uint8_t, 64>(sig.data(), 64)));
    sig[10] ^= 0x01;
    EXPECT_FALSE(crypto::ed25519_verify(std::span<const std::uint8_t, 32>(pk.data(), 32), msg,
                                        std::span<const std::uint8_t, 64>(sig.data(), 64)));
    // A second XOR with the same bit restores the signature, so the next refusal can only come
    // from the longer message.
    sig[10] ^= 0x01;
    auto longer = msg;
    longer.push_back(0);
    EXPECT_FALSE(crypto::ed25519_verify(std::span<const std::uint8_t, 32>(pk.data(), 32), longer,
                                        std::span<const std::uint8_t, 64>(sig.data(), 64)));
  }
}

// The unequal inputs differ only in the last byte, or are a strict prefix of the other, so a
// comparison that stops early or ignores length would be caught. Two empty inputs count as equal.
TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const auto a = bytes("abcdefgh");
  const auto b = bytes("abcdefgi");
  const auto c = bytes("abcdefg");
  EXPECT_TRUE(crypto::constant_time_equal(a, a));
  EXPECT_FALSE(crypto::constant_time_equal(a, b));
  EXPECT_FALSE(crypto::constant_time_equal(a, c));
  EXPECT_TRUE(crypto::constant_time_equal({}, {}));
}

// The plain texts of 0 to 6 bytes cover each remainder modulo 3, and with it two, one and no
// padding characters.
TEST(Base64, PublishedVectorsBothWays) {
  // RFC 4648, section 10.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(crypto::base64_encode(bytes(plain)), coded);
    EXPECT_EQ(crypto::base64_decode(coded), bytes(plain)) << coded;
  }
  // These bytes split into the 6-bit values 62, 63, 62, 63, the two alphabet positions where the
  // standard and URL-safe variants differ.
  EXPECT_EQ(crypto::base64_encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, DecodesLenientlyAndRefusesForeignCharacters) {
  // An empty plain text means that the input is accepted and yields nothing, while nullopt means
  // that it is refused. The case with a NUL byte passes its length explicitly, because a view made
  // from the bare literal would end at the NUL.
  const struct {
    std::string_view text;
    std::optional<std::string_view> plain;
  } cases[] = {
      {"Zm9vYmE", "fooba"},              // padding not required
      {"Zm9v\r\n Ym\tE=\f==", "fooba"},  // white space and "=" anywhere
      {"Zm=9v", "foo"},
      {"Zm9vY", "foo"},  // one character after the last group adds nothing
      {"Z", ""},
      {"====", ""},
      {"Zm9-", std::nullopt},  // URL-safe characters are foreign here
      {"Zm9_", std::nullopt},
      {"Zm9v\v", std::nullopt},  // vertical tab is not skipped
      {"Zm9v.", std::nullopt},
      {"Zm9v\xC3\xA9", std::nullopt},
      {std::string_view("Zm\0v", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = crypto::base64_decode(c.text);
    if (c.plain) {
      // A refusal has to end the test here, since the next line dereferences the result.
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, bytes(*c.plain)) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

// Long texts are coded in pieces: every length around the piece sizes, with white space spread
// through the text, comes back whole, and a foreign character past the first piece is still seen.
TEST(Base64, LongTextsRoundTripAcrossPieces) {
  // The fixed seed gives the same data and white space on every run, so a failure can be repeated.
  base::SplitMix64 rng(42);
  // 49,152 bytes code to 65,536 characters. The sizes around it leave remainders of 2, 0, 1 and 0
  // modulo 3; the last two are twice that size, and four times that size plus 2.
  for (const std::size_t size : {49'151u, 49'152u, 49'153u, 49'155u, 98'304u, 196'610u}) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng.next());
    const std::string coded = crypto::base64_encode(data);
    // Each started group of 3 bytes gives 4 characters: 49,153 bytes give 16,385 groups and 65,540
    // characters.
    ASSERT_EQ(coded.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(crypto::base64_decode(coded), data) << size;
    std::string spaced;
    for (std::size_t i = 0; i < coded.size(); ++i) {
      spaced += coded[i];
      // About one character in seven is followed by white space, so groups of four are split at
      // irregular places and piece borders fall differently than in the unspaced text.
      if (rng.next() % 7 == 0) spaced += (i % 2 ? "\r\n" : " ");
    }
    EXPECT_EQ(crypto::base64_decode(spaced), data) << size;
    spaced[spaced.size() - 10] = '-';
    EXPECT_FALSE(crypto::base64_decode(spaced)) << size;
  }
}

// A generator that left the buffers untouched or repeated itself would make the set smaller than
// 16. A chance collision of 32-byte values is too unlikely to matter.
TEST(Random, FillsDistinctBuffers) {
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 16; ++i) {
    std::vector<std::uint8_t> buf(32);
    ASSERT_TRUE(crypto::random_bytes(buf).has_value());
    seen.insert(buf);
  }
  EXPECT_EQ(seen.size(), 16u);
}

// Gives the fixed-size array that the X25519 functions take; malformed hex fails the test through
// the expectation.
crypto::X25519Key key32(std::string_view hex) {
  crypto::X25519Key out{};
  EXPECT_TRUE(base::parse_hex_bytes(hex, out)) << hex;
  return out;
}

// Checks both public keys first, then that each side reaches the published secret from its own
// private key and the other's public key. A derivation that returns an error compares unequal and
// fails as well.
TEST(X25519, Rfc7748AgreementBothWays) {
  const crypto::X25519PrivateKey alice(
      key32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const crypto::X25519PrivateKey bob(
      key32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  const auto alice_public = crypto::x25519_public_key(alice);
  const auto bob_public = crypto::x25519_public_key(bob);
  EXPECT_EQ(alice_public, key32("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(bob_public, key32("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const auto shared = key32("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(crypto::x25519_derive(alice, bob_public), shared);
  EXPECT_EQ(crypto::x25519_derive(bob, alice_public), shared);
}

TEST(X25519, FreshKeysAgreeAndDiffer) {
  auto a = crypto::X25519PrivateKey::generate();
  auto b = crypto::X25519PrivateKey::generate();
  // Both results are dereferenced from here on, so a failed generator must stop the test.
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->bytes(), b->bytes());
  const auto ab = crypto::x25519_derive(*a, crypto::x25519_public_key(*b));
  const auto ba = crypto::x25519_derive(*b, crypto::x25519_public_key(*a));
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(*ab, *ba);
}

// A fresh random key is enough here: X25519 clamps each scalar to a multiple of 8, which cancels
// any point whose order divides 8.
TEST(X25519, RefusesPeerKeysThatGiveTheZeroSecret) {
  auto own = crypto::X25519PrivateKey::generate();
  ASSERT_TRUE(own);
  // Points of small order: every private key maps them to the all-zero secret.
  for (std::string_view hex : {"0000000000000000000000000000000000000000000000000000000000000000",
                               "0100000000000000000000000000000000000000000000000000000000000000",
                               "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                               "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
    EXPECT_FALSE(crypto::x25519_derive(*own, key32(hex))) << hex;
  }
}

}  // namespace
