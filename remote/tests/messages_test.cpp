/*
 * Pins the JSON text of the messages between a remote and a primary, byte for byte, together with
 * the wording of the readers' errors. The tests run through tables: a value is written and
 * compared with its exact text, then the text is read back and compared with the value. Commands,
 * states and acks travel as JSON text inside a string field of an outer message. They are
 * therefore escaped a second time on the wire, while their tag covers the text before that
 * escaping.
 */
#include "remote/messages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <variant>

#include "records/record.hpp"
#include "remote/keys.hpp"

namespace {

using namespace remote;

// The readers take kx as a plain string; other cases in this file pass "k" and still read. The
// checks on its form belong to the key functions.
const std::string kKx = "47fc581b97a9882edc09b6cf25d7ba8fd37a9566fc13f016d39c1759f236f720";

// Leaves the key fingerprint out, so that the round trip covers the null form. HelloBounds starts
// from this value and changes just the two lengths it tests.
Hello sample_hello() {
  return Hello{1, "5e0b1c9d7a3f4e21", "Stage left", "a3c1f0e8d2b74c5e96a0b1c2d3e4f506", std::nullopt, kKx};
}

// Every kind of every family is written in declared order and reads back as itself.
TEST(RemoteMessages, EveryKindRoundTrips) {
  // The command carries 18446744073709551615, the largest 64-bit number. If it passed through a
  // double on the way it would come back changed, and the comparison in both directions would show
  // it.
  const std::pair<ClientMsg, std::string> client[] = {
      {sample_hello(),
       R"({"t":"hello","v":1,"clientId":"5e0b1c9d7a3f4e21","name":"Stage left","nonce":"a3c1f0e8d2b74c5e96a0b1c2d3e4f506","keyFp":null,"kx":")" +
           kKx + R"("})"},
      {Pair{"ab"}, R"({"t":"pair","proof":"ab"})"},
      {Auth{"cd"}, R"({"t":"auth","proof":"cd"})"},
      {Cmd{18446744073709551615ull, R"({"cmd":"go"})", "0011223344556677"},
       R"({"t":"cmd","seq":18446744073709551615,"body":"{\"cmd\":\"go\"}","tag":"0011223344556677"})"},
  };
  for (const auto& [msg, text] : client) {
    // Compared as text and not as parsed JSON, so a change in field order or spacing fails as
    // well.
    EXPECT_EQ(write_client_msg_json(msg), text);
    EXPECT_EQ(read_client_msg_json(text), msg) << text;
  }
  const std::pair<ServerMsg, std::string> server[] = {
      {Challenge{1, "a1b2c3d4", "Main desk", "9f86d081884c7d659a2feaa0c55ad015", true, "AB12-CD34", false,
                 kKx},
       R"({"t":"challenge","v":1,"serverId":"a1b2c3d4","name":"Main desk","nonce":"9f86d081884c7d659a2feaa0c55ad015","keyed":true,"keyFp":"AB12-CD34","pairingOpen":false,"kx":")" +
           kKx + R"("})"},
      {Welcome{"ef", RemotePermissions{true, false, true, true}, true},
       R"({"t":"welcome","serverProof":"ef","permissions":{"transport":true,"setlist":false,"blackout":true,"brightness":true},"paired":true})"},
      {Error{"bad_code", "wrong pairing code"},
       R"({"t":"error","code":"bad_code","message":"wrong pairing code"})"},
      {State{2, "{}", "aa"}, R"({"t":"state","seq":2,"body":"{}","tag":"aa"})"},
      {Ack{3, "{}", "bb"}, R"({"t":"ack","seq":3,"body":"{}","tag":"bb"})"},
  };
  for (const auto& [msg, text] : server) {
    EXPECT_EQ(write_server_msg_json(msg), text);
    EXPECT_EQ(read_server_msg_json(text), msg) << text;
  }
  // A whole number is written with its decimal point, 1.0 and not 1, and 0.1 in its shortest form.
  // Reading is more lenient: ReaderEdgeCases accepts a plain 1 for the brightness.
  const std::pair<RemoteCommand, std::string> commands[] = {
      {Go{}, R"({"cmd":"go"})"},
      {Stop{}, R"({"cmd":"stop"})"},
      {Pause{}, R"({"cmd":"pause"})"},
      {Next{}, R"({"cmd":"next"})"},
      {Prev{}, R"({"cmd":"prev"})"},
      {Blackout{true}, R"({"cmd":"blackout","on":true})"},
      {Brightness{1.0}, R"({"cmd":"brightness","value":1.0})"},
      {Brightness{0.1}, R"({"cmd":"brightness","value":0.1})"},
  };
  for (const auto& [command, text] : commands) {
    EXPECT_EQ(write_remote_command_json(command), text);
    EXPECT_EQ(read_remote_command_json(text), command) << text;
  }
  // The first row shows what a default RemotePermissions grants: transport, setlist and blackout,
  // but not brightness.
  const std::pair<AckBody, std::string> acks[] = {
      {AckBody{7, true, std::nullopt, RemotePermissions{}},
       R"({"cmdSeq":7,"ok":true,"error":null,"permissions":{"transport":true,"setlist":true,"blackout":true,"brightness":false}})"},
      {AckBody{8, false, "forbidden", RemotePermissions{false, false, false, false}},
       R"({"cmdSeq":8,"ok":false,"error":"forbidden","permissions":{"transport":false,"setlist":false,"blackout":false,"brightness":false}})"},
  };
  for (const auto& [ack, text] : acks) {
    EXPECT_EQ(write_ack_body_json(ack), text);
    EXPECT_EQ(deserialize_ack_body_json(text), ack) << text;
  }
}

// The readers' edge cases: what reads, and the exact description with its position otherwise.
TEST(RemoteMessages, ReaderEdgeCases) {
  // Picks which of the four readers gets the text. Each knows its own kinds, so the same words can
  // be valid for one and unknown to another.
  enum class Family { client, server, command, ack };
  struct Case {
    Family family;
    std::string text;
    std::string error;  // empty: reads
  };
  const std::string unknown_command =
      "unknown variant `%`, expected one of `go`, `stop`, `pause`, `next`, `prev`, `blackout`, `brightness`";
  // Puts the word in place of the % and appends the position. The position is passed in because it
  // depends on the text around the word.
  const auto unknown = [&](std::string_view word, std::string_view at) {
    std::string text = unknown_command;
    text.replace(text.find('%'), 1, word);
    return text + std::string(at);
  };
  // Columns count from 1 and point at the last character the reader had taken. In
  // {"t":"hello","v":1.0 the number fills columns 18 to 20, so its error is at 20; a missing field
  // is noticed at the closing brace. Objects may carry unknown keys, as in the "go" with an extra
  // "on", and an empty permissions object reads. Arrays are stricter: the kind comes first and is
  // not counted, so ["pair"] has length 0, and an element too many is refused. Version 2 in a
  // hello reads too, so a mismatch has to be judged after reading.
  const Case cases[] = {
      // Key order and the kind key anywhere; keyFp absent is none.
      {Family::client,
       R"({"nonce":"a3c1f0e8d2b74c5e96a0b1c2d3e4f506","kx":")" + kKx +
           R"(","name":"Stage left","clientId":"5e0b1c9d7a3f4e21","v":1,"t":"hello"})",
       ""},
      {Family::client, R"({"t":"hello","v":1.0,"clientId":"c","name":"n","nonce":"x","kx":"k"})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {Family::client, R"({"t":"hello","v":-1,"clientId":"c","name":"n","nonce":"x","kx":"k"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {Family::client, R"({"t":"hello","v":4294967296,"clientId":"c","name":"n","nonce":"x","kx":"k"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {Family::client, R"({"t":"hello","v":2,"clientId":"c","name":"n","nonce":"x","kx":"k"})", ""},
      {Family::client, R"({"t":"hello","v":1,"clientId":"c","name":"n","nonce":"x"})",
       "missing field `kx` at line 1 column 57"},
      {Family::client, R"({"t":"auth","proof":"p","t":"auth"})", "duplicate field `t` at line 1 column 27"},
      {Family::client, R"({"proof":"p"})", "missing field `t` at line 1 column 13"},
      {Family::client, R"(["pair","p"])", ""},
      {Family::client, R"(["pair"])",
       "invalid length 0, expected struct variant ClientMsg::Pair with 1 element at line 1 column 8"},
      {Family::client, R"({"t":"pair","proof":"p"} x)", "trailing characters at line 1 column 26"},
      {Family::client, R"( {"t":"pair","proof":"p"}  )", ""},
      {Family::client, R"("pair")",
       "invalid type: string \"pair\", expected internally tagged enum ClientMsg at line 1 column 6"},
      {Family::client, R"({"t":"cmd","seq":18446744073709551615,"body":"","tag":""})", ""},
      {Family::client, R"({"t":"cmd","seq":-1,"body":"","tag":""})",
       "invalid value: integer `-1`, expected u64 at line 1 column 19"},
      {Family::client, R"({"t":"cmd","seq":1.5,"body":"","tag":""})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
      {Family::client, R"({"t":"Hello"})",
       "unknown variant `Hello`, expected one of `hello`, `pair`, `auth`, `cmd` at line 1 column 12"},
      {Family::server, R"({"t":"welcome","serverProof":"p","permissions":{},"paired":false})", ""},
      {Family::server, R"({"t":"error","code":"x"})", "missing field `message` at line 1 column 24"},
      {Family::command, R"({"cmd":"go","on":true})", ""},
      {Family::command, R"({"on":true,"cmd":"stop"})", ""},
      {Family::command, R"({"cmd":"blackout"})", "missing field `on` at line 1 column 18"},
      {Family::command, R"({"cmd":"brightness","value":1})", ""},
      {Family::command, R"({"cmd":"brightness","value":"1"})",
       "invalid type: string \"1\", expected f64 at line 1 column 31"},
      {Family::command, R"({"cmd":"Go"})", unknown("Go", " at line 1 column 11")},
      {Family::command, R"({"cmd":"jump"})", unknown("jump", " at line 1 column 13")},
      {Family::command, R"(["go"])", ""},
      {Family::command, R"(["go",1])",
       "invalid length 1, expected fewer elements in array at line 1 column 8"},
      {Family::command, R"({"cmd":"go","cmd":"go"})", "duplicate field `cmd` at line 1 column 17"},
      {Family::ack, R"({"cmdSeq":1,"ok":true,"permissions":{}})", ""},
      {Family::ack, R"([1,true,null,{}])", ""},
      {Family::ack, R"([1,true,null])",
       "invalid length 3, expected struct AckBody with 4 elements at line 1 column 13"},
      {Family::ack, R"({"cmdSeq":1,"permissions":{}})", "missing field `ok` at line 1 column 29"},
  };
  for (const Case& c : cases) {
    // The readers return different types, so the switch keeps just the error, which they have in
    // common.
    std::optional<records::ReadError> error;
    switch (c.family) {
      case Family::client:
        if (auto r = read_client_msg_json(c.text); !r) error = r.error();
        break;
      case Family::server:
        if (auto r = read_server_msg_json(c.text); !r) error = r.error();
        break;
      case Family::command:
        if (auto r = read_remote_command_json(c.text); !r) error = r.error();
        break;
      case Family::ack:
        if (auto r = deserialize_ack_body_json(c.text); !r) error = r.error();
        break;
    }
    // A text that reads gives an empty message here. A case that expects an error but reads
    // therefore fails, and so does one that expects to read but is refused.
    EXPECT_EQ(error ? error->message() : "", c.error) << c.text;
  }
}

// A hello without keyFp and one with keyFp null mean the same when read, but writing puts the null
// in. Reading a message and writing it again therefore need not give back the bytes that arrived.
TEST(RemoteMessages, MissingKeyFpReadsNoneAndWritesNull) {
  const auto read =
      read_client_msg_json(R"({"t":"hello","v":1,"clientId":"c","name":"n","nonce":"x","kx":"k"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<Hello>(*read).key_fp, std::nullopt);
  EXPECT_EQ(write_client_msg_json(*read),
            R"({"t":"hello","v":1,"clientId":"c","name":"n","nonce":"x","keyFp":null,"kx":"k"})");
  // The array form names no fields: the kind comes first and its values follow in declared order.
  const auto pair = read_client_msg_json(R"(["pair","p"])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(std::get<Pair>(*pair).proof, "p");
}

// A body with quotation marks travels escaped; its tag covers the text as decoded.
TEST(RemoteMessages, BodyWithQuotesIsTaggedOverItsUnescapedText) {
  const Key32 session{1, 2, 3};
  const std::string body = R"({"permissions":{},"primary":{"id":"a","name":"say \"hi\""},"state":null})";
  const std::string tag = remote_labeled_proof(session, kKindState, 5, body);
  const std::string wire = write_server_msg_json(State{5, body, tag});
  const auto read = read_server_msg_json(wire);
  ASSERT_TRUE(read);
  const State& state = std::get<State>(*read);
  EXPECT_EQ(state.body, body);
  // Checks with the number and body taken from the message that was read, as a receiver does, and
  // not with the local variables.
  EXPECT_TRUE(proof_text_equal(state.tag, remote_labeled_proof(session, kKindState, state.seq, state.body)));
  // The escaped form as it sits inside the message tags differently: a receiver that verified
  // over it would refuse every such message.
  const std::string escaped = nlohmann::json(body).dump();
  // dump() puts quotation marks around the escaped text. Dropping the first and last character
  // leaves the escaped body alone, as it stands between the marks on the wire.
  const std::string escaped_inner = escaped.substr(1, escaped.size() - 2);
  // Makes sure this really is the form inside the message; without that, the mismatch below would
  // prove nothing.
  ASSERT_NE(wire.find(escaped_inner), std::string::npos);
  EXPECT_FALSE(
      proof_text_equal(state.tag, remote_labeled_proof(session, kKindState, state.seq, escaped_inner)));
}

TEST(RemoteMessages, CommandArgumentAndDebugText) {
  // This entry point takes JSON that is already parsed. There is no text position left to report,
  // so the error below ends without the line and column that the text readers add.
  const auto blackout = parse_remote_command_arg(nlohmann::json{{"cmd", "blackout"}, {"on", true}});
  ASSERT_TRUE(blackout);
  EXPECT_EQ(*blackout, RemoteCommand{Blackout{true}});
  const auto bad = parse_remote_command_arg(nlohmann::json{{"cmd", "jump"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "unknown variant `jump`, expected one of `go`, `stop`, `pause`, `next`, `prev`, `blackout`, "
            "`brightness`");
  // A command must be an object with its kind under "cmd"; the bare word is refused, and so is a
  // blackout without its "on".
  EXPECT_FALSE(parse_remote_command_arg(nlohmann::json("go")));
  EXPECT_FALSE(parse_remote_command_arg(nlohmann::json{{"cmd", "blackout"}}));

  const std::pair<RemoteCommand, std::string> debug[] = {
      {Go{}, "Go"},
      {Stop{}, "Stop"},
      {Pause{}, "Pause"},
      {Next{}, "Next"},
      {Prev{}, "Prev"},
      {Blackout{false}, "Blackout { on: false }"},
      {Brightness{1.0}, "Brightness { value: 1.0 }"},
      {Brightness{0.25}, "Brightness { value: 0.25 }"},
  };
  for (const auto& [command, text] : debug) EXPECT_EQ(format_remote_command_debug(command), text);
}

TEST(RemoteMessages, HelloBounds) {
  struct Case {
    std::size_t id, nonce;
    bool ok;
  };
  // The id may have 1 to 64 characters and the nonce 16 to 64; the rows stand on each limit and
  // one step outside it. The accepted nonces consist of the letter n, so what counts here is
  // length and not hex digits.
  const Case cases[] = {{1, 16, true},   {64, 64, true}, {0, 32, false},
                        {65, 32, false}, {8, 15, false}, {8, 65, false}};
  for (const Case& c : cases) {
    Hello hello = sample_hello();
    hello.client_id = std::string(c.id, 'c');
    hello.nonce = std::string(c.nonce, 'n');
    EXPECT_EQ(hello_in_bounds(hello), c.ok) << c.id << " " << c.nonce;
  }
}

TEST(RemoteMessages, KindMatchers) {
  // The result is the position of the kind in its family's list, counted from 0: hello, pair,
  // auth, cmd puts cmd at 3. Reordering a list moves these numbers. Each family has its own list,
  // which is why "hello" is unknown among the server's kinds.
  EXPECT_EQ(match_client_msg_kind("cmd"), 3u);
  EXPECT_EQ(match_server_msg_kind("ack"), 4u);
  EXPECT_EQ(match_remote_command_kind("brightness"), 6u);
  const auto unknown = match_server_msg_kind("hello");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "unknown variant `hello`, expected one of `challenge`, `welcome`, `error`, `state`, `ack`");
}

}  // namespace

// The exact bytes of a state push: the body's numbers in their shortest forms, its strings escaped
// once inside the body and once more as the message's body string.
TEST(RemoteMessages, StatePushBytesAreExact) {
  // The json object keeps its keys sorted, so the text starts with "a" although "n" is listed
  // first here. The string mixes characters that need an escape with 0x7f and an accented letter,
  // which pass through as they are, and the byte 0xFF, which is not valid UTF-8 and comes out as
  // the replacement character EF BF BD.
  const nlohmann::json value = {{"n",
                                 {1.0, 12345.5, 1e16, 1e17, 0.001, 1.5e-7, -0.0, -2.25,
                                  18446744073709551615ull, -9223372036854775807ll}},
                                {"s", "q\"b\\t\t\n\r\b\f\x01\x1f\x7f \xC3\xA9 \xFF!"},
                                {"z", nullptr},
                                {"b", {true, false}},
                                {"o", nlohmann::json::object()},
                                {"a", nlohmann::json::array()}};
  const std::string body = records::dump_compact(value);
  EXPECT_EQ(
      body,
      R"({"a":[],"b":[true,false],"n":[1.0,12345.5,1e16,1e17,0.001,1.5e-7,-0.0,-2.25,18446744073709551615,)"
      R"(-9223372036854775807],"o":{},"s":"q\"b\\t\t\n\r\b\f\u0001\u001f)"
      "\x7f \xC3\xA9 \xEF\xBF\xBD!\",\"z\":null}");
  // Follow one quotation mark: the value holds q"b, the body writes q\"b, and the message writes
  // q\\\"b, since both the backslash and the mark are escaped again. The piece with the \x bytes
  // is an ordinary literal, because a raw one would keep the backslashes as text.
  EXPECT_EQ(
      write_server_msg_json(State{7, body, "0123456789abcdef"}),
      R"({"t":"state","seq":7,"body":"{\"a\":[],\"b\":[true,false],\"n\":[1.0,12345.5,1e16,1e17,0.001,)"
      R"(1.5e-7,-0.0,-2.25,18446744073709551615,-9223372036854775807],\"o\":{},\"s\":\"q\\\"b\\\\t\\t\\n\\r)"
      R"(\\b\\f\\u0001\\u001f)"
      "\x7f \xC3\xA9 \xEF\xBF\xBD!\\\",\\\"z\\\":null}\",\"tag\":\"0123456789abcdef\"}");
}
