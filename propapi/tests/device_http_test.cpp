// The props' HTTP client against a stand-in prop on loopback that checks tokens with the prop-side
// code: reply reading, authorisation with its failures, uploads with progress, connection reuse,
// IPv6, the MAC binding, redirects, the reply cap, and curl as a second client.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "crypto/sha256.hpp"
#include "propapi/device_http.hpp"
#include "propapi/tests/prop_server.hpp"
#include "runtime/clock.hpp"

namespace propapi {
namespace {

using namespace std::chrono_literals;
using testing::PropServer;
using Json = nlohmann::json;

// Takes the body as literal text, so a case can send nothing at all, broken JSON or ill-formed
// UTF-8, which a reply built from a JSON value could not express.
net::HttpServerReply raw(unsigned status, std::string body, std::string type = "application/json") {
  return net::HttpServerReply{status, std::move(type), {}, std::move(body), false};
}

std::string error_text(const net::NetError& e) {
  return net::fmt_net_error(e);
}

// ---- Reply reading ------------------------------------------------------------------------------

struct ReplyCase {
  const char* name;
  unsigned status;
  std::string body;
  // Each row fills exactly one of these two. Json(nullptr) is a present value that expects a JSON
  // null, whereas `{}` leaves the optional empty and sends the row to the error branch of the
  // test.
  std::optional<Json> value;         // success with this value
  std::optional<std::string> error;  // or this error text
};

const std::vector<ReplyCase>& reply_cases() {
  // Built once and then shared by the route handler and the test loop, which both find a row by
  // its index. The split literals, such as "a\xff" followed by "b", keep the hex escape from
  // taking the b as another digit.
  static const std::vector<ReplyCase> cases = {
      {"empty 200 is null", 200, "", Json(nullptr), {}},
      {"blank 200 is null", 200, "  \r\n\t ", Json(nullptr), {}},
      {"plain text 200 is a string", 200, "ready", Json("ready"), {}},
      {"error key on 200 is a success",
       200,
       R"({"error":"x","ok":true})",
       Json{{"error", "x"}, {"ok", true}},
       {}},
      {"array 200", 200, "[1,2]", Json::array({1, 2}), {}},
      {"ill-formed UTF-8 becomes U+FFFD",
       200,
       "a\xff"
       "b",
       Json("a\xEF\xBF\xBD"
            "b"),
       {}},
      {"500 with an error text", 500, R"({"error":"flash full"})", {}, "device returned 500: flash full"},
      {"500 with plain text", 500, "it broke", {}, "device returned 500: it broke"},
      {"404 empty gives the status line's reason", 404, "", {}, "device returned 404: Not Found"},
      {"409 error that is not a text gives the body",
       409,
       R"({"error":5})",
       {},
       R"(device returned 409: {"error":5})"},
      {"redirect status is not followed", 302, "", {}, "device returned 302: Found"},
  };
  return cases;
}

TEST(DeviceHttpReplies, ReadAsTheTableSays) {
  PropServer prop;
  prop.route = [](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
    // The path carries the row's index: "/case/3" leaves "3" after the prefix, which selects the
    // fourth row.
    const std::size_t i = std::stoul(r.target.substr(std::string("/case/").size()));
    const ReplyCase& c = reply_cases()[i];
    // The JSON bodies are sent as text/plain too, so the rows that expect an object or an array
    // also show that the body's content decides how it is read, not its declared type.
    auto reply = raw(c.status, c.body, "text/plain");
    if (c.status == 302) reply.headers.push_back({"Location", "/api/elsewhere"});
    return reply;
  };
  // The client runs on the prop's executor. Declared after the prop, it is destroyed before it.
  auto client = build_device_http_client(prop.runtime().executor());
  for (std::size_t i = 0; i < reply_cases().size(); ++i) {
    const ReplyCase& c = reply_cases()[i];
    SCOPED_TRACE(c.name);
    auto got = prop.run(device_get_json(prop.address(), client, "/case/" + std::to_string(i)));
    // Failures must be of kind Device as well as carry the right text: the exchange itself worked,
    // and the status is what makes it an error.
    if (c.value) {
      ASSERT_TRUE(got) << error_text(got.error());
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(error_text(got.error()), *c.error);
      EXPECT_EQ(got.error().kind(), net::NetError::Kind::Device);
    }
  }
  // The 302 row named this path in its Location header, so a client that followed redirects would
  // have left a GET here.
  EXPECT_EQ(prop.count("GET", "/api/elsewhere"), 0u);
}

// curl, a client nobody here wrote, gets the same status and body from the same server for the
// plain requests: the server plumbing speaks HTTP as others do, and our client reads what was sent.
TEST(DeviceHttpReplies, CurlSeesTheSameReplies) {
  PropServer prop;
  prop.route = [](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
    if (r.target.rfind("/case/", 0) != 0) return std::nullopt;
    const ReplyCase& c = reply_cases()[std::stoul(r.target.substr(6))];
    return raw(c.status, c.body, "text/plain");
  };
  net::HttpClient client = build_device_http_client(prop.runtime().executor());
  std::vector<std::string> paths = {"/api/info", "/api/missing"};
  for (std::size_t i = 0; i < reply_cases().size(); ++i) paths.push_back("/case/" + std::to_string(i));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    net::HttpRequestSpec spec;
    spec.target = path;
    // Uses the client's plain request instead of device_get_json, because the comparison needs the
    // untouched body and status. At this level a 404 or 500 is still a successful exchange.
    auto ours = prop.run(client.request(prop.address(), spec));
    ASSERT_TRUE(ours) << ours.error();

    // The -w format makes curl print a newline and the status after the body, so a body of "ready"
    // arrives as "ready", a newline and "200". Without -L curl does not follow the 302 either,
    // which keeps both clients on the same reply.
    const std::string command =
        "curl -s -o - -w '\\n%{http_code}' 'http://" + net::http_authority(prop.address()) + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> chunk{};
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
    // pclose gives the exit status of the command. Without -f curl also exits with 0 for statuses
    // such as 404 and 500, so a non-zero value here means that the transfer or the command itself
    // failed.
    ASSERT_EQ(::pclose(pipe), 0) << "curl failed";
    // Searching from the end finds the newline that curl added, even when the body holds line
    // breaks of its own, as the blank 200 row does.
    const std::size_t cut = out.rfind('\n');
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(out.substr(0, cut), ours->body);
    EXPECT_EQ(out.substr(cut + 1), std::to_string(ours->status));
  }
}

// A body that is not JSON, and one nested too deep to read, each far larger than an error text.
const std::string kLongBadJson(200'000, '{');
// The brackets balance, so depth is the one thing wrong with this text: 400,000 levels against the
// 127 that the error names. A reader that recursed once for each level would risk running out of
// stack.
const std::string kDeepJson = std::string(400'000, '[') + std::string(400'000, ']');

// What a refusing prop sent becomes the error's text as an excerpt; nothing sent, the reason.
TEST(DeviceHttpReplies, ErrorTextsQuoteAnExcerptOrTheReason) {
  const std::string accented = "\xC3\xA9";  // two bytes; 100 of them are 200 bytes
  struct Case {
    unsigned status;
    std::string reason;
    std::string body;
    std::string text;
  };
  // The rows fix the order in which a text is chosen: the body's `error` text or the body itself,
  // then the reason sent with the reply, then the standard phrase for the status, and a fixed
  // placeholder for a status without one. An empty `error` and a blank body both count as nothing
  // sent. Excerpts stop at 200 bytes plus an ellipsis, so 200 times 'b' stays whole while 300
  // times 'e' is cut. Too deep a body gets its own message instead of an excerpt.
  const Case cases[] = {
      {500, "Internal Server Error", kLongBadJson, std::string(200, '{') + "\u2026"},
      {500, "Internal Server Error", kDeepJson, "the reply nests JSON deeper than 127 levels"},
      {409, "Conflict", R"({"error":")" + std::string(300, 'e') + R"("})", std::string(200, 'e') + "\u2026"},
      // a cut inside a character moves back to its start
      {409, "Conflict",
       R"({"error":"x)" +
           [&] {
             // With the leading x, 150 two-byte characters make 301 bytes, and every character
             // starts at an odd offset, so the limit of 200 falls in the middle of one.
             std::string t;
             for (int i = 0; i < 150; ++i) t += accented;
             return t;
           }() +
           R"("})",
       "x" +
           [&] {
             std::string t;
             // The x and 99 characters fill 199 bytes. The next one would take offsets 199 and
             // 200, so it is dropped whole and the excerpt is one byte short of the limit.
             for (int i = 0; i < 99; ++i) t += accented;
             return t;
           }() +
           "\u2026"},
      {409, "Conflict", std::string(200, 'b'), std::string(200, 'b')},
      {302, "Moved Elsewhere", "", "Moved Elsewhere"},
      {302, "", "", "Found"},
      {404, "", " \r\n", "Not Found"},
      {404, "", R"({"error":""})", "Not Found"},
      {430, "", "", "<unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The reply is put together by hand, with no server involved, so that the reason phrase can be
    // empty or differ from the standard one for its status.
    net::HttpReply reply;
    reply.status = c.status;
    reply.reason = c.reason;
    reply.body = c.body;
    const auto read = read_device_json_reply(reply);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), net::NetError::Kind::Device);
    EXPECT_EQ(error_text(read.error()), "device returned " + std::to_string(c.status) + ": " + c.text);
  }
}

TEST(DeviceHttpReplies, InfoRecordReadsOrFailsAsProtocol) {
  struct Case {
    std::string body;
    std::optional<std::string> error;  // none: reads
  };
  // The first row shows what is tolerated: a null `ip` reads as absent and the unknown `extra` is
  // skipped. 4294967296 is 2^32, one more than a u32 can hold. An empty body turns into null and
  // unparsable text into a string, so both fail in the record reader for having the wrong type;
  // the deeply nested body fails earlier, with the parser's own message.
  const Case cases[] = {
      {R"({"mac":"02:11:22:AA:BB:CC","ip":null,"extra":[1,2]})", {}},
      {R"({"pixel_count":-1})", "protocol: invalid value: integer `-1`, expected u32"},
      {R"({"pixel_count":4294967296})", "protocol: invalid value: integer `4294967296`, expected u32"},
      {R"({"name":7})", "protocol: invalid type: integer `7`, expected a string"},
      {"", "protocol: invalid type: null, expected struct DeviceHttpInfo"},
      {"not json", "protocol: invalid type: string \"not json\", expected struct DeviceHttpInfo"},
      {kLongBadJson, "protocol: invalid type: string \"" + std::string(200, '{') +
                         "\u2026\", expected struct DeviceHttpInfo"},
      {kDeepJson, "protocol: the reply nests JSON deeper than 127 levels"},
  };
  PropServer prop;
  // The route reads this same variable through its reference capture, so it is declared outside
  // the loop, and the requests have to run one at a time for each body to meet its own
  // expectation.
  std::size_t index = 0;
  prop.route = [&](const net::HttpServerRequest&) -> std::optional<net::HttpServerReply> {
    return raw(200, cases[index].body);
  };
  auto client = build_device_http_client(prop.runtime().executor());
  for (index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE(index);
    auto info = prop.run(get_device_info(prop.address(), client));
    if (!cases[index].error) {
      ASSERT_TRUE(info) << error_text(info.error());
      EXPECT_EQ(info->mac, "02:11:22:AA:BB:CC");
      EXPECT_FALSE(info->ip.has_value());
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(error_text(info.error()), *cases[index].error);
    }
  }
}

// ---- Authorisation ------------------------------------------------------------------------------

std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(std::size_t n) {
  auto v = std::make_shared<std::vector<std::uint8_t>>(n);
  // The cast keeps the low byte: indexes 0, 8 and 9 give 7, 255 and 30. The values run through all
  // 256 bytes before they repeat, so a body shifted by a few bytes would not compare equal. A
  // length of 0 gives an empty buffer.
  for (std::size_t i = 0; i < n; ++i) (*v)[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return v;
}

TEST(DeviceHttpAuth, NoKeyMeansNoNonceAndNoAuthorization) {
  PropServer prop;  // the prop has no key either
  auto client = build_device_http_client(prop.runtime().executor());
  auto header =
      prop.run(device_auth_header(prop.address(), client, testing::kPropMac, "PUT", "/api/show", {}));
  // Two layers are checked: the outer result says that the call succeeded, the inner optional that
  // there is no header to send. Having no key is a normal outcome, not an error.
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->has_value());
  auto put = prop.run(device_put_bytes_authed(prop.address(), client, testing::kPropMac, "/api/show", {},
                                              net::SharedBytes::of(bytes_of(10)), {}, {}));
  ASSERT_TRUE(put) << error_text(put.error());
  EXPECT_EQ(prop.count("GET", "/api/nonce"), 0u);
  const auto seen = prop.seen();
  // One request in total, the PUT: asking for the header caused no traffic of its own.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/show");  // an empty query adds no "?"
  EXPECT_FALSE(seen[0].authorization.has_value());
}

TEST(DeviceHttpAuth, TokenIsCheckedByThePropEndToEnd) {
  PropServer prop;
  prop.key = testing::test_key(1);
  auto client = build_device_http_client(prop.runtime().executor());
  const auto blob = bytes_of(5000);
  // The order of the pairs matters, since the expected target below lists them in just this
  // sequence.
  const QueryPairs query = {{"sha256", crypto::sha256_hex(*blob)}, {"build_id", "7"}, {"force", "1"}};
  auto put = prop.run(device_put_bytes_authed(prop.address(), client, testing::kPropMac, "/api/show", query,
                                              net::SharedBytes::of(blob), {}, prop.key));
  ASSERT_TRUE(put) << error_text(put.error());
  EXPECT_EQ((*put)["bytes"], 5000);
  const auto seen = prop.seen();
  // One upload costs two requests, in this order: the nonce has to be fetched before the token
  // that depends on it can be made.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/nonce");
  EXPECT_EQ(seen[1].target, "/api/show?sha256=" + crypto::sha256_hex(*blob) + "&build_id=7&force=1");
  ASSERT_TRUE(seen[1].authorization.has_value());
  EXPECT_EQ(seen[1].authorization->size(), proto::kBearerTokenLength);
  EXPECT_EQ(seen[1].body.size(), 5000u);

  // A wrong key is refused by the prop, and the caller is told to set the key.
  auto refused = prop.run(device_put_bytes_authed(prop.address(), client, testing::kPropMac, "/api/show", {},
                                                  net::SharedBytes::of(blob), {}, testing::test_key(2)));
  // The client cannot tell that its key is wrong, so it goes through the whole exchange and learns
  // it from the prop's 401. describe_device_http_error puts the advice in front of the plain error
  // text, which stays readable in the brackets.
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      describe_device_http_error(refused.error()),
      "network key rejected — set the show network's key in Settings (device returned 401: invalid token)");
}

TEST(DeviceHttpAuth, NonceRepliesAndFailures) {
  struct Case {
    const char* name;
    // The nonce reply for a freshly issued nonce `n` and the prop's MAC text `m`.
    std::function<net::HttpServerReply(const std::string& n, const std::string& m)> reply;
    // Makes the prop answer /api/info with a 500, which matters just when the nonce reply leaves
    // out the MAC.
    bool info_fails = false;
    std::optional<std::string> error;  // none: the token is accepted by the prop
    // The expected number of GETs to /api/info: 1 where the nonce reply has no `mac`, otherwise 0.
    std::size_t info_requests = 0;
  };
  auto upper = [](std::string s) { return base::ascii_upper(s); };
  const std::string invalid = "protocol: device returned an invalid /api/nonce";
  // A good nonce has 32 hex digits; surrounding blanks and letter case do not matter. Replies that
  // cannot be used share one protocol error, while a refusal by the prop keeps its own status and
  // text. The exception is 404, which is reported as firmware that is too old.
  const std::vector<Case> cases = {
      {"plain",
       [](auto& n, auto& m) {
         return PropServer::json(200, {{"nonce", n}, {"mac", m}});
       },
       false,
       {},
       0},
      {"padded with blanks and line breaks",
       [](auto& n, auto& m) {
         return PropServer::json(200, {{"nonce", " \n" + n + "\r\n "}, {"mac", m}});
       },
       false,
       {},
       0},
      {"upper case",
       [&](auto& n, auto& m) {
         return PropServer::json(200, {{"nonce", upper(n)}, {"mac", m}});
       },
       false,
       {},
       0},
      {"mac in another spelling",
       [](auto& n, auto&) {
         // The same six bytes as the prop's MAC in lower case with dashes, so the comparison has
         // to work on the parsed address and not on its text.
         return PropServer::json(200, {{"nonce", n}, {"mac", "02-11-22-aa-bb-cc"}});
       },
       false,
       {},
       0},
      {"31 digits",
       [](auto& n, auto& m) {
         return PropServer::json(200, {{"nonce", n.substr(1)}, {"mac", m}});
       },
       false, invalid, 0},
      {"33 digits",
       [](auto& n, auto& m) {
         return PropServer::json(200, {{"nonce", n + "0"}, {"mac", m}});
       },
       false, invalid, 0},
      {"non-hex digit",
       [](auto& n, auto& m) {
         // Replaces the first digit and keeps the length at 32, so that nothing but the check of
         // the digits can refuse it.
         return PropServer::json(200, {{"nonce", "g" + n.substr(1)}, {"mac", m}});
       },
       false, invalid, 0},
      {"nonce not a text",
       [](auto&, auto& m) {
         return PropServer::json(200, {{"nonce", 5}, {"mac", m}});
       },
       false, invalid, 0},
      {"no mac: one info request",
       [](auto& n, auto&) {
         return PropServer::json(200, {{"nonce", n}});
       },
       false,
       {},
       1},
      {"no mac and info fails",
       [](auto& n, auto&) {
         return PropServer::json(200, {{"nonce", n}});
       },
       true, invalid, 1},
      {"invalid nonce and no mac still asks for info",
       [](auto&, auto&) {
         // The bad nonce could have ended the exchange at once, yet one info request is expected:
         // the missing MAC is looked up before the nonce is judged.
         return PropServer::json(200, {{"nonce", "xyz"}});
       },
       false, invalid, 1},
      {"404: firmware too old", [](auto&, auto&) { return raw(404, ""); }, false,
       std::string(kFirmwareTooOldText), 0},
      {"401 passes through",
       [](auto&, auto&) {
         return PropServer::json(401, {{"error", "locked"}});
       },
       false, "device returned 401: locked", 0},
      {"500 passes through", [](auto&, auto&) { return raw(500, "oops"); }, false,
       "device returned 500: oops", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new prop for each row starts the request counts at zero.
    PropServer prop;
    prop.key = testing::test_key(3);
    prop.route = [&](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
      // Each request gets a nonce that this prop has really issued, because the prop later checks
      // the token against it. A made-up nonce would fail the rows that expect success.
      if (r.target == "/api/nonce") return c.reply(prop.issue_nonce_hex(), proto::format_mac(prop.mac));
      if (r.target == "/api/info" && c.info_fails) return raw(500, "busy");
      return std::nullopt;
    };
    auto client = build_device_http_client(prop.runtime().executor());
    auto put = prop.run(device_put_bytes_authed(prop.address(), client, testing::kPropMac, "/api/firmware",
                                                {{"sha256", "ab"}}, net::SharedBytes::of(bytes_of(3)), {},
                                                prop.key));
    // Checked ahead of the branch so that it covers successes and failures alike.
    EXPECT_EQ(prop.count("GET", "/api/info"), c.info_requests);
    if (!c.error) {
      EXPECT_TRUE(put) << error_text(put.error());
    } else {
      ASSERT_FALSE(put);
      EXPECT_EQ(error_text(put.error()), *c.error);
      EXPECT_EQ(prop.count("PUT", "/api/firmware"), 0u);  // nothing uploaded without a token
    }
  }
}

// The token is bound to the MAC the device table holds; a device answering for another MAC (a
// prop that moved to another address, or something else at it) gets no token.
TEST(DeviceHttpAuth, AnswerForAnotherMacIsRefusedNamingBoth) {
  for (bool via_info : {false, true}) {
    SCOPED_TRACE(via_info ? "MAC from /api/info" : "MAC from /api/nonce");
    PropServer prop;
    // Prop and client share the same key here, which leaves the MAC as the one reason to refuse.
    prop.key = testing::test_key(4);
    prop.mac = testing::kOtherMac;
    if (via_info) {
      prop.route = [&](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
        // Leaving `mac` out makes the client ask /api/info for it, so the second round takes the
        // other path to the same refusal.
        if (r.target == "/api/nonce") return PropServer::json(200, {{"nonce", prop.issue_nonce_hex()}});
        return std::nullopt;
      };
    }
    auto client = build_device_http_client(prop.runtime().executor());
    auto put = prop.run(device_put_bytes_authed(prop.address(), client, testing::kPropMac, "/api/show", {},
                                                net::SharedBytes::of(bytes_of(3)), {}, prop.key));
    ASSERT_FALSE(put);
    // The kind is Protocol rather than Device: the prop answered without an error status, and it
    // is the content of the answer that does not fit.
    EXPECT_EQ(put.error().kind(), net::NetError::Kind::Protocol);
    EXPECT_EQ(error_text(put.error()), "protocol: the device at " + net::http_authority(prop.address()) +
                                           " answers as 02:11:22:AA:BB:CD, not as 02:11:22:AA:BB:CC");
    EXPECT_EQ(prop.count("PUT", "/api/show"), 0u);
  }
}

// A JSON request to a peer whose MAC is not known beforehand: the token follows the MAC it claims
// once the check accepts that MAC; a refusal sends nothing.
TEST(DeviceHttpAuth, ClaimedMacTokenFollowsTheCheck) {
  struct Case {
    const char* name;
    std::optional<std::string> refusal;  // what the check answers
  };
  for (const Case& c : {Case{"accepted", std::nullopt}, Case{"refused", std::string("not this one")}}) {
    SCOPED_TRACE(c.name);
    PropServer prop;
    prop.key = testing::test_key(6);
    prop.mac = testing::kOtherMac;
    std::vector<proto::MacAddress> asked;
    const ClaimedMacCheck check = [&](const proto::MacAddress& claimed) -> std::optional<net::NetError> {
      // Recording the calls lets the test below show that the check ran exactly once, and with the
      // MAC that the prop claimed.
      asked.push_back(claimed);
      if (c.refusal) return net::NetError::Protocol{*c.refusal};
      return std::nullopt;
    };
    auto client = build_device_http_client(prop.runtime().executor());
    // TokenPeer carries the check where the other authorised calls pass a MAC known in advance.
    auto put = prop.run(device_send_json_authed(client, prop.address(), TokenPeer{check}, "PUT", "/api/show",
                                                R"({"b":1,"a":2})", prop.key));
    EXPECT_EQ(asked, std::vector<proto::MacAddress>{testing::kOtherMac});
    if (c.refusal) {
      ASSERT_FALSE(put);
      EXPECT_EQ(error_text(put.error()), "protocol: not this one");
      EXPECT_EQ(prop.count("PUT", "/api/show"), 0u);
      continue;
    }
    ASSERT_TRUE(put) << error_text(put.error());  // the prop checked the token for its own MAC
    const auto seen = prop.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The keys stand in the order b, a on purpose: parsing the text and writing it out again with
    // nlohmann's default object type would sort them and change the body.
    EXPECT_EQ(seen[1].body, R"({"b":1,"a":2})");  // the body text as given
  }
}

// ---- Uploads ------------------------------------------------------------------------------------

TEST(DeviceHttpUpload, ProgressSequencesAndTimeouts) {
  using Call = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    std::size_t size;
    std::vector<Call> calls;
    std::chrono::milliseconds timeout;
  };
  // A body over one write's worth (256 KiB) is still reported slice by slice, in order.
  std::vector<Call> several_writes;
  // The steps are 16 KiB: 16384, 32768 and so on up to 294912, the 18th and last multiple below
  // 300000.
  for (std::uint64_t sent = 16384; sent < 300000; sent += 16384) several_writes.emplace_back(sent, 300000);
  // The total appears twice, once when the last slice has gone out and once more when the upload
  // has succeeded.
  several_writes.insert(several_writes.end(), {{300000, 300000}, {300000, 300000}});
  // The limits fit 20 s plus one millisecond for every 32 bytes, rounded down: 16385 bytes add 512
  // ms, 32000 add 1000 and 300000 add 9375. The sizes cover an empty body, one byte more than a
  // slice, two slices with the second partly filled, and a body larger than one write. The empty
  // body has no slices, so it reports just the closing (0, 0).
  const Case cases[] = {
      {0, {{0, 0}}, 20000ms},
      {16385, {{16384, 16385}, {16385, 16385}, {16385, 16385}}, 20512ms},
      {32000, {{16384, 32000}, {32000, 32000}, {32000, 32000}}, 21000ms},
      {300000, several_writes, 29375ms},
  };
  PropServer prop;
  prop.key = testing::test_key(5);
  auto client = build_device_http_client(prop.runtime().executor());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(device_upload_timeout(c.size), c.timeout);
    // The callback captures these shared pointers by value, so the record lives as long as any
    // copy of the callback does, and the lock keeps concurrent calls from damaging the list.
    auto mutex = std::make_shared<std::mutex>();
    auto calls = std::make_shared<std::vector<Call>>();
    net::HttpProgressFn progress = [mutex, calls](std::uint64_t sent, std::uint64_t total) {
      std::lock_guard lock(*mutex);
      calls->emplace_back(sent, total);
    };
    const auto blob = bytes_of(c.size);
    auto put = prop.run(device_put_bytes_authed(prop.address(), client, testing::kPropMac, "/api/show", {},
                                                net::SharedBytes::of(blob), progress, prop.key));
    ASSERT_TRUE(put) << error_text(put.error());
    EXPECT_EQ(*calls, c.calls);
    // One prop serves all the rows and its list of requests keeps growing, so the upload of this
    // row is the last entry.
    const auto seen = prop.seen();
    ASSERT_FALSE(seen.empty());
    // The header is compared as text; for the empty body it has to be present and say "0".
    EXPECT_EQ(seen.back().content_length, std::to_string(c.size));
    EXPECT_EQ(seen.back().body, std::string(blob->begin(), blob->end()));
  }
}

TEST(DeviceHttpUpload, FailedUploadGivesNoFinalProgress) {
  PropServer prop;
  prop.route = [](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
    if (r.method == "PUT") return PropServer::json(409, {{"error", "show playing"}});
    return std::nullopt;
  };
  auto client = build_device_http_client(prop.runtime().executor());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto put = prop.run(device_put_bytes_authed(
      prop.address(), client, testing::kPropMac, "/api/show", {}, net::SharedBytes::of(bytes_of(20000)),
      [&](std::uint64_t s, std::uint64_t t) { calls.emplace_back(s, t); }, {}));
  ASSERT_FALSE(put);
  EXPECT_EQ(error_text(put.error()), "device returned 409: show playing");
  // Both slices were reported, 16384 bytes and then the remaining 3616, but the repeated total is
  // missing. A caller can therefore tell "all sent" from "accepted by the prop".
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{16384, 20000}, {20000, 20000}}));
}

TEST(DeviceHttpUpload, ExchangeLongerThanItsLimitFails) {
  PropServer prop;
  // The prop takes 800 ms to answer against a limit of 100 ms. The request does get through, which
  // is why the expected error speaks of reading the reply and not of connecting.
  prop.delay = 800ms;
  auto client = build_device_http_client(prop.runtime().executor());
  net::HttpRequestSpec spec;
  spec.target = "/api/info";
  spec.timeout = 100ms;
  auto reply = prop.run(client.request(prop.address(), spec));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "reading the reply from " + net::http_authority(prop.address()) + ": timed out after 100 ms");
  EXPECT_EQ(client.idle_connections(), 0u);  // a timed-out connection is not reused
}

// ---- Connections --------------------------------------------------------------------------------

TEST(DeviceHttpConnections, NonceUploadAndInfoShareOneConnection) {
  PropServer prop;
  prop.key = testing::test_key(6);
  auto client = build_device_http_client(prop.runtime().executor());
  for (int i = 0; i < 3; ++i) {
    auto put = prop.run(device_put_bytes_authed(prop.address(), client, testing::kPropMac, "/api/show", {},
                                                net::SharedBytes::of(bytes_of(40000)), {}, prop.key));
    ASSERT_TRUE(put) << error_text(put.error());
    ASSERT_TRUE(prop.run(get_device_info(prop.address(), client)));
  }
  // Three rounds of nonce, upload and info make 9 requests, all carried by the single connection
  // counted below, which is idle again at the end.
  EXPECT_EQ(prop.seen().size(), 9u);
  EXPECT_EQ(prop.server().connections_accepted(), 1u);
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST(DeviceHttpConnections, IdleConnectionsAgeOutAfterTwentySeconds) {
  PropServer prop;
  // A clock moved by hand makes the age limit testable without waiting. It is declared before the
  // client that holds its address, so it outlives it.
  runtime::ManualTimerClock clock;
  auto client = build_device_http_client(prop.runtime().executor(), &clock);
  ASSERT_TRUE(prop.run(get_device_info(prop.address(), client)));
  // One millisecond short of the limit, so the first connection is still used for the next
  // request.
  clock.advance(19999ms);
  ASSERT_TRUE(prop.run(get_device_info(prop.address(), client)));
  EXPECT_EQ(prop.server().connections_accepted(), 1u);
  // Now a full 20,000 ms have passed since the last request, and a second connection has to be
  // opened.
  clock.advance(20000ms);
  ASSERT_TRUE(prop.run(get_device_info(prop.address(), client)));
  EXPECT_EQ(prop.server().connections_accepted(), 2u);
}

TEST(DeviceHttpConnections, ConnectionClosedByThePropIsNotReused) {
  PropServer prop;
  prop.route = [](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
    if (r.target != "/api/bye") return std::nullopt;
    auto reply = PropServer::json(200, {{"ok", true}});
    // The prop ends the connection after this reply. The reply itself must still read as a
    // success; what changes is that the next request needs a new connection.
    reply.close = true;
    return reply;
  };
  auto client = build_device_http_client(prop.runtime().executor());
  ASSERT_TRUE(prop.run(device_get_json(prop.address(), client, "/api/bye")));
  ASSERT_TRUE(prop.run(get_device_info(prop.address(), client)));
  EXPECT_EQ(prop.server().connections_accepted(), 2u);
}

TEST(DeviceHttpConnections, Ipv6LiteralInBrackets) {
  // Port 0 lets the system pick a free port, so the real one has to be taken from prop.address().
  PropServer prop(net::SocketAddress::v6(net::Ipv6Address::loopback(), 0));
  auto client = build_device_http_client(prop.runtime().executor());
  auto info = prop.run(get_device_info(prop.address(), client));
  ASSERT_TRUE(info) << error_text(info.error());
  EXPECT_EQ(info->name, "poi-1");
  // The brackets separate the colons of the address from the one before the port. The same text is
  // expected in the Host header that the prop received.
  const std::string authority = "[::1]:" + std::to_string(prop.address().port);
  EXPECT_EQ(net::http_authority(prop.address()), authority);
  EXPECT_EQ(prop.seen().at(0).host, authority);
}

// ---- Reply cap ----------------------------------------------------------------------------------

TEST(DeviceHttpLimits, ReplyOverOneMebibyteIsRefused) {
  PropServer prop;
  // The route reads the size through its reference capture, so one handler serves both the reply
  // that fits and the one that does not.
  std::size_t size = 0;
  prop.route = [&](const net::HttpServerRequest&) -> std::optional<net::HttpServerReply> {
    return raw(200, std::string(size, 'x'), "text/plain");
  };
  auto client = build_device_http_client(prop.runtime().executor());
  size = kDeviceJsonReplyLimit;
  auto fits = prop.run(device_get_json(prop.address(), client, "/api/info"));
  ASSERT_TRUE(fits) << error_text(fits.error());
  // The limit itself is still allowed: 1048576 bytes pass and one more is refused. The body is not
  // JSON, so it comes back as a string whose length can be compared directly.
  EXPECT_EQ(fits->get_ref<const std::string&>().size(), kDeviceJsonReplyLimit);

  size = kDeviceJsonReplyLimit + 1;
  auto over = prop.run(device_get_json(prop.address(), client, "/api/info"));
  ASSERT_FALSE(over);
  EXPECT_EQ(error_text(over.error()),
            "http: reply from " + net::http_authority(prop.address()) + " is larger than 1048576 bytes");
  EXPECT_EQ(client.idle_connections(), 0u);  // the rest of that reply is never read
}

// ---- Small helpers ------------------------------------------------------------------------------

TEST(DeviceHttpHelpers, QueriesNamesAndHeaders) {
  // The result has no leading "?"; whoever builds the target adds it, and leaves it out when the
  // query is empty.
  EXPECT_EQ(build_query_string({}), "");
  EXPECT_EQ(build_query_string({{"a", "1"}, {"b", "x y"}}), "a=1&b=x y");

  const std::vector<std::uint8_t> image = {1, 2, 3};
  std::array<std::uint8_t, 64> sig{};
  // Marking the first and the last byte makes a cut or reversed signature visible in the text.
  sig[0] = 0xAB;
  sig[63] = 0x01;
  const QueryPairs plain = firmware_upload_query(image, false, std::nullopt);
  // Just the digest is there by default; `force` and `sig` join in that order, when they are asked
  // for.
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0], (std::pair<std::string, std::string>{"sha256", crypto::sha256_hex(image)}));
  const QueryPairs full = firmware_upload_query(image, true, sig);
  ASSERT_EQ(full.size(), 3u);
  EXPECT_EQ(full[1], (std::pair<std::string, std::string>{"force", "1"}));
  EXPECT_EQ(full[2].first, "sig");
  // 64 bytes give 128 hex digits: two for the first byte, 124 zeros for the 62 in between, and two
  // for the last.
  EXPECT_EQ(full[2].second, "ab" + std::string(124, '0') + "01");

  EXPECT_EQ(device_display_name("poi", "fallback"), "poi");
  // An empty name counts as no name, just as a missing one does, and the fallback is used as it
  // is, even when empty.
  EXPECT_EQ(device_display_name("", "fallback"), "fallback");
  EXPECT_EQ(device_display_name(std::nullopt, ""), "");

  net::HttpRequestSpec spec;
  EXPECT_TRUE(with_auth_header(spec, std::nullopt).headers.empty());
  const auto with = with_auth_header(spec, std::string("Bearer x"));
  ASSERT_EQ(with.headers.size(), 1u);
  EXPECT_EQ(with.headers[0], (net::HttpHeader{"Authorization", "Bearer x"}));

  // A 403 gets no advice about the key, unlike the 401 in the authorisation test above.
  EXPECT_EQ(describe_device_http_error(net::NetError::Device{403, "no"}), "device returned 403: no");
}

}  // namespace
}  // namespace propapi
