/*
 * Defines how the remote-control messages look as JSON, and reads and writes them. Each message
 * type has a table that ties its members to JSON keys, and each union has a table that ties a kind
 * word to a type; the records toolkit takes both through a Tag argument and uses them in either
 * direction. The write functions turn a value into compact text. The read functions turn text back
 * into a value or an error with a position, and the kind matchers look a word up in the same union
 * tables. So a change to a table changes the wire format for reading and writing together.
 */
#include "remote/messages.hpp"

#include <nlohmann/json.hpp>

#include "base/overloaded.hpp"

namespace remote {

records::Record describe_record(records::Tag<Hello>) {
  using R = Hello;
  // The table is static so that it outlives the call; the key fingerprint is the one key that may
  // be missing.
  static constexpr records::Field kFields[] = {
      records::required<&R::v>("v"),           records::required<&R::client_id>("clientId"),
      records::required<&R::name>("name"),     records::required<&R::nonce>("nonce"),
      records::omittable<&R::key_fp>("keyFp"), records::required<&R::kx>("kx"),
  };
  return {"variant ClientMsg::Hello", kFields};
}
records::Record describe_record(records::Tag<Pair>) {
  static constexpr records::Field kFields[] = {records::required<&Pair::proof>("proof")};
  return {"variant ClientMsg::Pair", kFields};
}
records::Record describe_record(records::Tag<Auth>) {
  static constexpr records::Field kFields[] = {records::required<&Auth::proof>("proof")};
  return {"variant ClientMsg::Auth", kFields};
}
// Cmd, State and Ack share this shape. The tag is computed over the kind word, seq and body, and
// the body travels as text, so a receiver can check the tag over the exact bytes before parsing
// them.
records::Record describe_record(records::Tag<Cmd>) {
  using R = Cmd;
  static constexpr records::Field kFields[] = {
      records::required<&R::seq>("seq"),
      records::required<&R::body>("body"),
      records::required<&R::tag>("tag"),
  };
  return {"variant ClientMsg::Cmd", kFields};
}
// The key "t" picks the type, as in {"t":"pair","proof":"..."}. The kind matcher hands out
// positions in this table as indices into the variant, so the entries must stay in the variant's
// order.
records::Union describe_union(records::Tag<ClientMsg>) {
  using M = ClientMsg;
  static constexpr records::Alternative kKinds[] = {
      records::alternative<M, Hello>("hello"),
      records::alternative<M, Pair>("pair"),
      records::alternative<M, Auth>("auth"),
      records::alternative<M, Cmd>("cmd"),
  };
  return {"ClientMsg", "t", kKinds};
}

// keyed is required even when keyFp is left out, so the flag can be read without relying on the
// fingerprint.
records::Record describe_record(records::Tag<Challenge>) {
  using R = Challenge;
  static constexpr records::Field kFields[] = {
      records::required<&R::v>("v"),
      records::required<&R::server_id>("serverId"),
      records::required<&R::name>("name"),
      records::required<&R::nonce>("nonce"),
      records::required<&R::keyed>("keyed"),
      records::omittable<&R::key_fp>("keyFp"),
      records::required<&R::pairing_open>("pairingOpen"),
      records::required<&R::kx>("kx"),
  };
  return {"variant ServerMsg::Challenge", kFields};
}
records::Record describe_record(records::Tag<Welcome>) {
  using R = Welcome;
  static constexpr records::Field kFields[] = {
      records::required<&R::server_proof>("serverProof"),
      records::required<&R::permissions>("permissions"),
      records::required<&R::paired>("paired"),
  };
  return {"variant ServerMsg::Welcome", kFields};
}
// The code is the word that remote_error_text looks up, while the message is free text beside it:
// a refused kx sends the protocol code with "bad hello".
records::Record describe_record(records::Tag<Error>) {
  using R = Error;
  static constexpr records::Field kFields[] = {
      records::required<&R::code>("code"),
      records::required<&R::message>("message"),
  };
  return {"variant ServerMsg::Error", kFields};
}
records::Record describe_record(records::Tag<State>) {
  using R = State;
  static constexpr records::Field kFields[] = {
      records::required<&R::seq>("seq"),
      records::required<&R::body>("body"),
      records::required<&R::tag>("tag"),
  };
  return {"variant ServerMsg::State", kFields};
}
records::Record describe_record(records::Tag<Ack>) {
  using R = Ack;
  static constexpr records::Field kFields[] = {
      records::required<&R::seq>("seq"),
      records::required<&R::body>("body"),
      records::required<&R::tag>("tag"),
  };
  return {"variant ServerMsg::Ack", kFields};
}
// State and Ack have the same fields, so on reading only the "t" word tells them apart. Here too
// the order of entries must follow the variant.
records::Union describe_union(records::Tag<ServerMsg>) {
  using M = ServerMsg;
  static constexpr records::Alternative kKinds[] = {
      records::alternative<M, Challenge>("challenge"),
      records::alternative<M, Welcome>("welcome"),
      records::alternative<M, Error>("error"),
      records::alternative<M, State>("state"),
      records::alternative<M, Ack>("ack"),
  };
  return {"ServerMsg", "t", kKinds};
}

// Commands without fields consist of the kind word alone: {"cmd":"go"}. The next four are the
// same.
records::Record describe_record(records::Tag<Go>) {
  return {"variant RemoteCommand::Go", {}};
}
records::Record describe_record(records::Tag<Stop>) {
  return {"variant RemoteCommand::Stop", {}};
}
records::Record describe_record(records::Tag<Pause>) {
  return {"variant RemoteCommand::Pause", {}};
}
records::Record describe_record(records::Tag<Next>) {
  return {"variant RemoteCommand::Next", {}};
}
records::Record describe_record(records::Tag<Prev>) {
  return {"variant RemoteCommand::Prev", {}};
}
// On and off are one command with a required flag, as in {"cmd":"blackout","on":true}, so a
// repeated command asks for the same state again instead of toggling.
records::Record describe_record(records::Tag<Blackout>) {
  static constexpr records::Field kFields[] = {records::required<&Blackout::on>("on")};
  return {"variant RemoteCommand::Blackout", kFields};
}
// The table sets no limits on the value; run_remote_command refuses one that is not finite.
records::Record describe_record(records::Tag<Brightness>) {
  static constexpr records::Field kFields[] = {records::required<&Brightness::value>("value")};
  return {"variant RemoteCommand::Brightness", kFields};
}
// Commands are told apart by "cmd", not by the "t" of the messages. They travel as the body text
// of a Cmd message, so the two keys belong to different JSON objects.
records::Union describe_union(records::Tag<RemoteCommand>) {
  using C = RemoteCommand;
  static constexpr records::Alternative kKinds[] = {
      records::alternative<C, Go>("go"),
      records::alternative<C, Stop>("stop"),
      records::alternative<C, Pause>("pause"),
      records::alternative<C, Next>("next"),
      records::alternative<C, Prev>("prev"),
      records::alternative<C, Blackout>("blackout"),
      records::alternative<C, Brightness>("brightness"),
  };
  return {"RemoteCommand", "cmd", kKinds};
}

// An Ack message has a seq of its own, so the command it answers is named in here by cmdSeq. The
// permissions are required whether or not the command succeeded; only the error text may be
// absent.
records::Record describe_record(records::Tag<AckBody>) {
  using R = AckBody;
  static constexpr records::Field kFields[] = {
      records::required<&R::cmd_seq>("cmdSeq"),
      records::required<&R::ok>("ok"),
      records::omittable<&R::error>("error"),
      records::required<&R::permissions>("permissions"),
  };
  return {"AckBody", kFields};
}

// Both limits are inclusive and count UTF-8 bytes, not characters: an id of one "é" has size 2. An
// empty id is refused. The kx is not looked at here; parse_remote_kx checks its form.
bool hello_in_bounds(const Hello& hello) {
  const std::size_t id = hello.client_id.size(), nonce = hello.nonce.size();
  return id >= 1 && id <= kMaxClientIdBytes && nonce >= kMinNonceBytes && nonce <= kMaxNonceBytes;
}

std::string write_client_msg_json(const ClientMsg& msg) {
  return records::to_compact(msg);
}
std::string write_server_msg_json(const ServerMsg& msg) {
  return records::to_compact(msg);
}
// When the result becomes a message body, the tag must be computed over this same string.
std::string write_remote_command_json(const RemoteCommand& command) {
  return records::to_compact(command);
}
std::string write_ack_body_json(const AckBody& body) {
  return records::to_compact(body);
}

namespace {

// The JSON parser reports text after the value as a syntax error expecting the end of input;
// the messages' readers name it "trailing characters", keeping the position.
template <class T>
std::expected<T, records::ReadError> read_message_text(std::string_view text) {
  auto read = records::read_text<T>(text);
  // This depends on the wording of the JSON library. Should the ending differ, the read still
  // fails, but with the library's own description.
  if (!read && read.error().description.ends_with("expected end of input")) {
    read.error().description = "trailing characters";
  }
  return read;
}

}  // namespace

std::expected<ClientMsg, records::ReadError> read_client_msg_json(std::string_view text) {
  return read_message_text<ClientMsg>(text);
}
std::expected<ServerMsg, records::ReadError> read_server_msg_json(std::string_view text) {
  return read_message_text<ServerMsg>(text);
}
std::expected<RemoteCommand, records::ReadError> read_remote_command_json(std::string_view text) {
  return read_message_text<RemoteCommand>(text);
}
std::expected<AckBody, records::ReadError> deserialize_ack_body_json(std::string_view text) {
  return read_message_text<AckBody>(text);
}

// The value is already parsed, so there can be no text after it and the trailing-characters step
// is not needed.
std::expected<RemoteCommand, records::ReadError> parse_remote_command_arg(const nlohmann::json& value) {
  return records::read_value<RemoteCommand>(value);
}

// The visitor has one case for each alternative, so a command added to the variant does not
// compile until it gets a case here. The brightness number is written as it would be in JSON.
std::string format_remote_command_debug(const RemoteCommand& command) {
  return std::visit(
      base::Overloaded{
          [](const Go&) { return std::string("Go"); },
          [](const Stop&) { return std::string("Stop"); },
          [](const Pause&) { return std::string("Pause"); },
          [](const Next&) { return std::string("Next"); },
          [](const Prev&) { return std::string("Prev"); },
          [](const Blackout& b) { return std::string("Blackout { on: ") + (b.on ? "true" : "false") + " }"; },
          [](const Brightness& b) { return "Brightness { value: " + records::to_compact(b.value) + " }"; },
      },
      command);
}

namespace {

// The kind's index in V, or the toolkit's unknown-variant description for the word: reading
// {tag: word} fails with exactly the description that a message of that kind gets.
template <class V>
std::expected<std::size_t, records::ReadError> match_kind(std::string_view word) {
  // Searching the union's own table means that a new kind is found here without a second list to
  // maintain.
  const records::Union u = describe_union(records::Tag<V>{});
  for (std::size_t i = 0; i < u.alternatives.size(); ++i) {
    if (u.alternatives[i].kind == word) return i;
  }
  // The loop has shown that the word is not among the kinds, so this read must fail; that is what
  // makes taking error() without a check valid. A word that is in the table must not get this far.
  nlohmann::json probe = nlohmann::json::object();
  probe[std::string(u.tag_key)] = std::string(word);
  return std::unexpected(records::read_value<V>(probe).error());
}

}  // namespace

// For example "hello" gives 0 and "auth" gives 2; the match is exact, so "Auth" is an error.
std::expected<std::size_t, records::ReadError> match_client_msg_kind(std::string_view word) {
  return match_kind<ClientMsg>(word);
}
std::expected<std::size_t, records::ReadError> match_server_msg_kind(std::string_view word) {
  return match_kind<ServerMsg>(word);
}
// For example "go" gives 0 and "blackout" gives 5. Only the kind is matched, so a known word
// succeeds even for commands that also need fields.
std::expected<std::size_t, records::ReadError> match_remote_command_kind(std::string_view word) {
  return match_kind<RemoteCommand>(word);
}

}  // namespace remote
