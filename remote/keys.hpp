// The keys and proofs of remote control: every derivation is HMAC-SHA-256 under a 32-byte key
// over byte slices fed one after another (no separators, no lengths), the first slice a fixed
// label of its own. Texts (nonces, ids, codes, kx, bodies) enter as their UTF-8 bytes exactly as
// carried; the network key and the client secret as their 32 bytes; a seq as 8 bytes
// little-endian. Proofs are the whole MAC as 64 lowercase hexadecimal characters, tags its first
// 8 bytes as 16.
//
// Pairing: both sides draw an ephemeral X25519 key per connection and send its public half as
// `kx`. The exchange key, an HMAC under the pairing-code key over the shared X25519 secret and
// both kx texts, keys the pair proof and the client secret. The shared secret never travels, so
// a recorded pairing lets nobody test codes offline; what remains open is an attacker in the
// middle at the moment of pairing, who can learn the code from the proof sent to it (that shows
// on the primary as an extra paired remote).
//
// Pure and reentrant, apart from random_nonce_hex and the ephemeral keys drawn from the secure
// random source; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/hmac.hpp"
#include "crypto/x25519.hpp"
#include "remote/messages.hpp"

namespace remote {

using Key32 = crypto::Key32;

// The labels, one per derivation, all different.
inline constexpr std::string_view kLabelPairingCode = "lf-remote-code";      // 14
inline constexpr std::string_view kLabelPairProof = "lf-remote-pair";        // 14
inline constexpr std::string_view kLabelClientSecret = "lf-remote-secret";   // 16
inline constexpr std::string_view kLabelAuthKey = "lf-remote-auth-key";      // 18
inline constexpr std::string_view kLabelAuthProof = "lf-remote-auth";        // 14
inline constexpr std::string_view kLabelServerProof = "lf-remote-server";    // 16
inline constexpr std::string_view kLabelSessionKey = "lf-remote-session";    // 17
inline constexpr std::string_view kLabelExchangeKey = "lf-remote-exchange";  // 18

// The refusal texts of a kx that is malformed or gives the all-zero secret.
inline constexpr std::string_view kBadHelloText = "bad hello";                      // primary, "protocol"
inline constexpr std::string_view kNotStagehandText = "not a Lumaforge Stagehand";  // remote

// Under the network key (32 zero bytes without one) over the code trimmed of Unicode white space.
Key32 derive_pairing_code_key(const std::optional<Key32>& network_key, std::string_view code);
// Under the pairing-code key over the X25519 shared secret, the client's kx and the server's kx.
Key32 derive_remote_exchange_key(const Key32& pairing_code_key, const Key32& shared_secret,
                                 std::string_view client_kx, std::string_view server_kx);
// Under the exchange key over server nonce, client nonce, client id.
std::string remote_pair_proof(const Key32& exchange_key, std::string_view server_nonce,
                              std::string_view client_nonce, std::string_view client_id);
Key32 derive_client_secret(const Key32& exchange_key, std::string_view server_nonce,
                           std::string_view client_nonce, std::string_view client_id);
// Under the client secret over the network key's bytes (nothing without one).
Key32 derive_remote_auth_key(const Key32& client_secret, const std::optional<Key32>& network_key);
// Under the auth key over server nonce, client nonce, client id.
std::string remote_auth_proof(const Key32& auth_key, std::string_view server_nonce,
                              std::string_view client_nonce, std::string_view client_id);
// Under the auth key over client nonce, then server nonce (the other order from the auth proof).
std::string remote_server_proof(const Key32& auth_key, std::string_view client_nonce,
                                std::string_view server_nonce);
Key32 derive_remote_session_key(const Key32& auth_key, std::string_view server_nonce,
                                std::string_view client_nonce);
// The tag of a cmd, state or ack: under the session key over the kind word, seq, body bytes.
std::string remote_labeled_proof(const Key32& session_key, std::string_view kind, std::uint64_t seq,
                                 std::span<const std::uint8_t> body);
std::string remote_labeled_proof(const Key32& session_key, std::string_view kind, std::uint64_t seq,
                                 std::string_view body);

// 16 bytes from the secure random source as 32 lowercase hexadecimal characters. Should the
// source fail, the program cannot run safely: it terminates.
std::string random_nonce_hex();

// True for exactly 64 lowercase hexadecimal characters: the form of a kx and a stored secret.
bool is_lower_hex64(std::string_view text);

// 64 hexadecimal characters of either case into 32 bytes; none for anything else.
std::optional<Key32> parse_hex_key32(std::string_view text);

// Byte-for-byte comparison without stopping early (texts of different lengths are unequal).
bool proof_text_equal(std::string_view received, std::string_view expected);

// The user text of an error code; "protocol error" for every code it does not know.
std::string_view remote_error_text(std::string_view code);

// ---- Ephemeral key exchange ----

// The public half of `key` as a kx text.
std::string remote_kx_text(const crypto::X25519PrivateKey& key);
// A kx text (exactly 64 lowercase hexadecimal characters) into the peer's public key.
std::optional<crypto::X25519Key> parse_remote_kx(std::string_view kx);
// The shared secret of `own` and the peer's kx text; none when the text is malformed or the
// secret would be all zero.
std::optional<Key32> remote_kx_shared_secret(const crypto::X25519PrivateKey& own, std::string_view peer_kx);
// The primary's reading of a hello's kx: the shared secret, or the error message it answers.
std::expected<Key32, Error> primary_kx_secret(const crypto::X25519PrivateKey& own,
                                              std::string_view client_kx);
// The remote's reading of a challenge's kx: the shared secret, or the text it shows.
std::expected<Key32, std::string> remote_side_kx_secret(const crypto::X25519PrivateKey& own,
                                                        std::string_view server_kx);

}  // namespace remote
