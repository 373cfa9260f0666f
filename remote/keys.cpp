/*
 * Derives the chain of keys that remote control authenticates with, and checks and converts their
 * text forms. In pairing, the code key and the X25519 secret give the exchange key, which yields
 * the pair proof and the client secret. Every connection can then go from the client secret to the
 * auth key, to the proofs of both sides and to the session key that tags messages. Both ends
 * compute each value on their own, so a change to a label, a slice or the order of slices must be
 * made on both. The functions share no state.
 */
#include "remote/keys.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/endian.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/random.hpp"

namespace remote {
namespace {

// A view, not a copy: the text must outlive the span, which holds here because each span is used
// up within the call that makes it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Key32 mac(const Key32& key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  return crypto::hmac_sha256(key, parts);
}

std::string proof_hex(const Key32& digest) {
  return base::to_hex(digest);
}

}  // namespace

// Trimming lets a code typed as " 1234 " give the same key as "1234"; white space inside the code
// still counts.
Key32 derive_pairing_code_key(const std::optional<Key32>& network_key, std::string_view code) {
  const Key32 key = network_key.value_or(Key32{});
  return mac(key, {bytes_of(kLabelPairingCode), bytes_of(base::trim_unicode_whitespace(code))});
}

// The kx texts go in by role, client first, not as own and peer. Both sides must pass them this
// way or their keys differ.
Key32 derive_remote_exchange_key(const Key32& pairing_code_key, const Key32& shared_secret,
                                 std::string_view client_kx, std::string_view server_kx) {
  return mac(pairing_code_key,
             {bytes_of(kLabelExchangeKey), shared_secret, bytes_of(client_kx), bytes_of(server_kx)});
}

std::string remote_pair_proof(const Key32& exchange_key, std::string_view server_nonce,
                              std::string_view client_nonce, std::string_view client_id) {
  return proof_hex(mac(exchange_key, {bytes_of(kLabelPairProof), bytes_of(server_nonce),
                                      bytes_of(client_nonce), bytes_of(client_id)}));
}

// Takes the same slices as the pair proof; the label alone separates them, so the proof that is
// sent does not reveal the secret that is kept.
Key32 derive_client_secret(const Key32& exchange_key, std::string_view server_nonce,
                           std::string_view client_nonce, std::string_view client_id) {
  return mac(exchange_key, {bytes_of(kLabelClientSecret), bytes_of(server_nonce), bytes_of(client_nonce),
                            bytes_of(client_id)});
}

// Without a network key the input ends after the label; no zero bytes stand in for it, unlike in
// the pairing-code key. Two sides that disagree about the network key get different auth keys, and
// their proofs fail.
Key32 derive_remote_auth_key(const Key32& client_secret, const std::optional<Key32>& network_key) {
  if (!network_key) return mac(client_secret, {bytes_of(kLabelAuthKey)});
  return mac(client_secret, {bytes_of(kLabelAuthKey), *network_key});
}

std::string remote_auth_proof(const Key32& auth_key, std::string_view server_nonce,
                              std::string_view client_nonce, std::string_view client_id) {
  return proof_hex(mac(auth_key, {bytes_of(kLabelAuthProof), bytes_of(server_nonce), bytes_of(client_nonce),
                                  bytes_of(client_id)}));
}

// The client id is not fed in again, as the auth key already depends on it through the client
// secret.
std::string remote_server_proof(const Key32& auth_key, std::string_view client_nonce,
                                std::string_view server_nonce) {
  return proof_hex(
      mac(auth_key, {bytes_of(kLabelServerProof), bytes_of(client_nonce), bytes_of(server_nonce)}));
}

Key32 derive_remote_session_key(const Key32& auth_key, std::string_view server_nonce,
                                std::string_view client_nonce) {
  return mac(auth_key, {bytes_of(kLabelSessionKey), bytes_of(server_nonce), bytes_of(client_nonce)});
}

// The kind word takes the place of a label, so equal seq and body under another kind give another
// tag. A seq of 258 enters as the bytes 02 01 00 00 00 00 00 00. The body must be the bytes as
// carried: JSON written anew with other spacing would not match.
std::string remote_labeled_proof(const Key32& session_key, std::string_view kind, std::uint64_t seq,
                                 std::span<const std::uint8_t> body) {
  std::array<std::uint8_t, 8> seq_bytes{};
  base::store_le<std::uint64_t>(seq_bytes, seq);
  const Key32 digest = mac(session_key, {bytes_of(kind), seq_bytes, body});
  return base::to_hex(std::span<const std::uint8_t>(digest.data(), 8));
}

std::string remote_labeled_proof(const Key32& session_key, std::string_view kind, std::uint64_t seq,
                                 std::string_view body) {
  return remote_labeled_proof(session_key, kind, seq, bytes_of(body));
}

std::string random_nonce_hex() {
  std::array<std::uint8_t, 16> drawn{};
  if (!crypto::random_bytes(drawn)) std::abort();
  return base::to_hex(drawn);
}

// The length test comes first, so only 64 characters reach the parser; a partly filled result is
// dropped when parsing fails.
std::optional<Key32> parse_hex_key32(std::string_view text) {
  Key32 out{};
  if (text.size() != 2 * out.size() || !base::parse_hex_bytes(text, out)) return std::nullopt;
  return out;
}

bool proof_text_equal(std::string_view received, std::string_view expected) {
  if (received.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < received.size(); ++i) {
    // Differences pile up and never cancel: 'a' against 'b' leaves 0x03 set whatever follows, so
    // the time taken does not tell where the first mismatch lies.
    diff |= static_cast<unsigned char>(received[i] ^ expected[i]);
  }
  return diff == 0;
}

// The returned views point at string literals, so callers may keep them.
std::string_view remote_error_text(std::string_view code) {
  struct Entry {
    std::string_view code, text;
  };
  static constexpr Entry kTexts[] = {
      {"version", "incompatible Stagehand versions"},
      {"revoked", "the primary removed this remote"},
      {"bad_code", "wrong pairing code"},
      {"bad_proof", "authentication failed"},
      {"forbidden", "not allowed by the primary"},
      {"key_mismatch", "the show-network keys differ \u2014 set the same key on both devices"},
      {"pairing_closed", "pairing is not open on the primary (open it in Settings \u2192 Remote control)"},
      {"unknown_client", "this device is not paired (any more) \u2014 pair again with a code"},
  };
  for (const Entry& e : kTexts) {
    if (e.code == code) return e.text;
  }
  return "protocol error";
}

std::string remote_kx_text(const crypto::X25519PrivateKey& key) {
  return base::to_hex(crypto::x25519_public_key(key));
}

// Upper case is refused because the exchange key covers the kx text itself, not the decoded bytes:
// two spellings of one public key would lead to different keys.
bool is_lower_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<crypto::X25519Key> parse_remote_kx(std::string_view kx) {
  crypto::X25519Key out{};
  // The form is checked before decoding, as the hex parser alone would also accept upper case.
  if (!is_lower_hex64(kx) || !base::parse_hex_bytes(kx, out)) return std::nullopt;
  return out;
}

// A malformed text and a failed derivation both end as none, so callers give one refusal for
// either.
std::optional<Key32> remote_kx_shared_secret(const crypto::X25519PrivateKey& own, std::string_view peer_kx) {
  const auto peer = parse_remote_kx(peer_kx);
  if (!peer) return std::nullopt;
  auto shared = crypto::x25519_derive(own, *peer);
  if (!shared) return std::nullopt;
  return *shared;
}

// Same check as on the remote's side, but the failure is a protocol message ready to send, where
// the remote gets a text to show.
std::expected<Key32, Error> primary_kx_secret(const crypto::X25519PrivateKey& own,
                                              std::string_view client_kx) {
  if (auto shared = remote_kx_shared_secret(own, client_kx)) return *shared;
  return std::unexpected(Error{std::string(kErrorProtocol), std::string(kBadHelloText)});
}

std::expected<Key32, std::string> remote_side_kx_secret(const crypto::X25519PrivateKey& own,
                                                        std::string_view server_kx) {
  if (auto shared = remote_kx_shared_secret(own, server_kx)) return *shared;
  return std::unexpected(std::string(kNotStagehandText));
}

}  // namespace remote
