// What travels on a remote-control connection: the remote's messages (`ClientMsg`), the
// primary's (`ServerMsg`), the command a remote asks the primary to run (`RemoteCommand`) and the
// primary's answer to it (`AckBody`), with their writers and readers.
//
// Every message is one compact JSON object in one WebSocket text frame. The three unions carry
// their kind in one key ("t" for messages, "cmd" for commands) beside the kind's own fields;
// writers put the kind first and every field in declared order (an absent optional as null);
// readers take the kind key anywhere, ignore keys that name no field, refuse a key given twice,
// read integers strictly and accept the array form [kind, fields...]. Reading text gives the
// reader's description with " at line L column C". A body (cmd, state, ack) is the compact text
// of its record carried as a JSON string; its tag covers the decoded text, never the escaped form.
//
// `kx` (hello and challenge) is the sender's ephemeral X25519 public key for this connection as
// 64 lowercase hexadecimal characters; see remote/keys.hpp for how pairing uses it.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "gig/gig_settings.hpp"
#include "records/record.hpp"

namespace remote {

using gig::RemotePermissions;

inline constexpr std::uint32_t kRemoteProtocolVersion = 1;
// Bounds on a hello's fields, in bytes; the primary refuses a hello outside them.
inline constexpr std::size_t kMaxClientIdBytes = 64;
inline constexpr std::size_t kMinNonceBytes = 16;
inline constexpr std::size_t kMaxNonceBytes = 64;

// ---- Remote to primary ----
struct Hello {
  std::uint32_t v = kRemoteProtocolVersion;
  std::string client_id;
  std::string name;
  std::string nonce;
  std::optional<std::string> key_fp;  // fingerprint text of the remote's network key; none: no key
  std::string kx;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Pair {
  std::string proof;
  friend bool operator==(const Pair&, const Pair&) = default;
};
struct Auth {
  std::string proof;
  friend bool operator==(const Auth&, const Auth&) = default;
};
struct Cmd {
  std::uint64_t seq = 0;
  std::string body;  // the RemoteCommand's text
  std::string tag;
  friend bool operator==(const Cmd&, const Cmd&) = default;
};
using ClientMsg = std::variant<Hello, Pair, Auth, Cmd>;

// ---- Primary to remote ----
struct Challenge {
  std::uint32_t v = kRemoteProtocolVersion;
  std::string server_id;
  std::string name;
  std::string nonce;
  bool keyed = false;
  std::optional<std::string> key_fp;
  bool pairing_open = false;
  std::string kx;
  friend bool operator==(const Challenge&, const Challenge&) = default;
};
struct Welcome {
  std::string server_proof;
  RemotePermissions permissions;
  bool paired = false;  // true when this connection has just paired
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct Error {
  std::string code;  // one of the kErrorCode* words
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
struct State {
  std::uint64_t seq = 0;
  std::string body;  // the state body's text
  std::string tag;
  friend bool operator==(const State&, const State&) = default;
};
struct Ack {
  std::uint64_t seq = 0;
  std::string body;  // the AckBody's text
  std::string tag;
  friend bool operator==(const Ack&, const Ack&) = default;
};
using ServerMsg = std::variant<Challenge, Welcome, Error, State, Ack>;

// ---- The command inside a cmd body ----
struct Go {
  friend bool operator==(const Go&, const Go&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Pause {
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Next {
  friend bool operator==(const Next&, const Next&) = default;
};
struct Prev {
  friend bool operator==(const Prev&, const Prev&) = default;
};
struct Blackout {
  bool on = false;
  friend bool operator==(const Blackout&, const Blackout&) = default;
};
struct Brightness {
  double value = 0;  // no range is put on it here
  friend bool operator==(const Brightness&, const Brightness&) = default;
};
using RemoteCommand = std::variant<Go, Stop, Pause, Next, Prev, Blackout, Brightness>;

// The primary's answer to one cmd.
struct AckBody {
  std::uint64_t cmd_seq = 0;  // the answered cmd's seq
  bool ok = false;
  std::optional<std::string> error;  // none exactly when ok
  RemotePermissions permissions;
  friend bool operator==(const AckBody&, const AckBody&) = default;
};

// Error codes of an error message.
inline constexpr std::string_view kErrorVersion = "version";
inline constexpr std::string_view kErrorKeyMismatch = "key_mismatch";
inline constexpr std::string_view kErrorProtocol = "protocol";
inline constexpr std::string_view kErrorPairingClosed = "pairing_closed";
inline constexpr std::string_view kErrorBadCode = "bad_code";
inline constexpr std::string_view kErrorBadProof = "bad_proof";
inline constexpr std::string_view kErrorUnknownClient = "unknown_client";
inline constexpr std::string_view kErrorRevoked = "revoked";
// Only ever the error of an AckBody, never an error message.
inline constexpr std::string_view kAckForbidden = "forbidden";
inline constexpr std::string_view kAckBadCommandPrefix = "bad command: ";

// Kind words of the tagged messages, as their tags cover them.
inline constexpr std::string_view kKindCmd = "cmd";
inline constexpr std::string_view kKindState = "state";
inline constexpr std::string_view kKindAck = "ack";

records::Record describe_record(records::Tag<Hello>);
records::Record describe_record(records::Tag<Pair>);
records::Record describe_record(records::Tag<Auth>);
records::Record describe_record(records::Tag<Cmd>);
records::Union describe_union(records::Tag<ClientMsg>);
records::Record describe_record(records::Tag<Challenge>);
records::Record describe_record(records::Tag<Welcome>);
records::Record describe_record(records::Tag<Error>);
records::Record describe_record(records::Tag<State>);
records::Record describe_record(records::Tag<Ack>);
records::Union describe_union(records::Tag<ServerMsg>);
records::Record describe_record(records::Tag<Go>);
records::Record describe_record(records::Tag<Stop>);
records::Record describe_record(records::Tag<Pause>);
records::Record describe_record(records::Tag<Next>);
records::Record describe_record(records::Tag<Prev>);
records::Record describe_record(records::Tag<Blackout>);
records::Record describe_record(records::Tag<Brightness>);
records::Union describe_union(records::Tag<RemoteCommand>);
records::Record describe_record(records::Tag<AckBody>);

// The hello's clientId holds 1 to 64 bytes and its nonce 16 to 64: else the primary refuses it.
bool hello_in_bounds(const Hello& hello);

// Writers: the compact text, written once and sent as written. Never fail.
std::string write_client_msg_json(const ClientMsg& msg);
std::string write_server_msg_json(const ServerMsg& msg);
std::string write_remote_command_json(const RemoteCommand& command);
std::string write_ack_body_json(const AckBody& body);

// Readers of text; the error's message() is the description with its position.
std::expected<ClientMsg, records::ReadError> read_client_msg_json(std::string_view text);
std::expected<ServerMsg, records::ReadError> read_server_msg_json(std::string_view text);
std::expected<RemoteCommand, records::ReadError> read_remote_command_json(std::string_view text);
std::expected<AckBody, records::ReadError> deserialize_ack_body_json(std::string_view text);

// The `command` argument of the front end's remote_command, as a JSON value (descriptions carry
// no position). Telling a missing argument apart and wording the argument error is the command
// layer's, which wraps this description in its own argument texts.
std::expected<RemoteCommand, records::ReadError> parse_remote_command_arg(const nlohmann::json& value);

// "Go", "Stop", ..., "Blackout { on: true }", "Brightness { value: 0.5 }" (a whole number keeps
// ".0"): the form of a command in log lines.
std::string format_remote_command_debug(const RemoteCommand& command);

// The kind word into the variant's index, or the unknown-variant description (no position).
std::expected<std::size_t, records::ReadError> match_client_msg_kind(std::string_view word);
std::expected<std::size_t, records::ReadError> match_server_msg_kind(std::string_view word);
std::expected<std::size_t, records::ReadError> match_remote_command_kind(std::string_view word);

}  // namespace remote
