// The raw-byte body and the file-name headers of the file-carrying commands.
#include "commands/raw_bytes.hpp"

#include <gtest/gtest.h>

namespace commands {
namespace {

using nlohmann::json;

// Feeds tables of request bodies and header values to the decoders and compares the resulting
// bytes, names and error texts. A body goes straight to its decoder, while a header travels inside
// a Call, because the header readers pick it out by name. The last member of that Call stays null:
// these calls are never dispatched, so nothing is answered through it.
Call call_with(Body body, std::vector<Header> headers = {}) {
  return Call{"library_import_bytes", std::move(body), std::move(headers), nullptr};
}

// Padding signs and line breaks are skipped wherever they stand, so five spellings give the same
// hello. Characters count in fours: in "aGVsb" the first four carry 24 bits, the bytes h, e and l,
// and the fifth has only 6 bits, too few for another byte.
TEST(RawBytes, BodyForms) {
  const Bytes hello{'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* name;
    Body body;
    std::optional<Bytes> bytes;  // none: the error text below
    std::string error;
  } cases[] = {
      {"raw", Bytes{0, 255, 7}, Bytes{0, 255, 7}, ""},
      {"raw empty", Bytes{}, Bytes{}, ""},
      {"plain", json{{"b64", "aGVsbG8="}}, hello, ""},
      {"no padding", json{{"b64", "aGVsbG8"}}, hello, ""},
      {"extra padding and line breaks", json{{"b64", "aGVs\r\n bG8= =="}}, hello, ""},
      {"padding in the middle", json{{"b64", "aG=VsbG8"}}, hello, ""},
      {"one character left over adds nothing", json{{"b64", "aGVsb"}}, Bytes{'h', 'e', 'l'}, ""},
      {"a single character", json{{"b64", "a"}}, Bytes{}, ""},
      {"url-safe minus", json{{"b64", "a-Vs"}}, std::nullopt, "invalid base64 body"},
      {"url-safe underscore", json{{"b64", "a_Vs"}}, std::nullopt, "invalid base64 body"},
      {"array", json::array({1, 2}), std::nullopt, "expected raw bytes or { b64 }"},
      {"object without b64", json{{"data", "aGk="}}, std::nullopt, "expected raw bytes or { b64 }"},
      {"b64 a number", json{{"b64", 12}}, std::nullopt, "expected raw bytes or { b64 }"},
      {"a string", json("aGk="), std::nullopt, "expected raw bytes or { b64 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_raw_or_b64_body(c.body);
    // An empty Bytes is still a value, so "raw empty" and "a single character" take the success
    // branch.
    if (c.bytes) {
      ASSERT_TRUE(got) << core::fmt_app_error(got.error());
      EXPECT_EQ(*got, *c.bytes);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, core::AppError::Kind::other);
      EXPECT_EQ(core::fmt_app_error(got.error()), c.error);
    }
  }
}

TEST(RawBytes, FileNameHeader) {
  // Escapes are decoded before the path is cut: "dir%2Fshow.lfshow" first becomes
  // "dir/show.lfshow", then loses "dir/". An escape without two hex digits stays as text.
  struct Case {
    const char* header;  // null: no header
    std::string decoded;
    std::string chosen;  // with the default "show.lfshow"
  } cases[] = {
      {"my%20show.lfshow", "my show.lfshow", "my show.lfshow"},
      {"dir%2Fshow.lfshow", "show.lfshow", "show.lfshow"},
      {"a%2fb", "b", "b"},
      {"c:%5Cx.lfshow", "\\x.lfshow", "show.lfshow"},
      {"100%.lfshow", "100%.lfshow", "100%.lfshow"},
      {"%4", "%4", "%4"},
      {"%zz%41", "%zzA", "%zzA"},
      {"%FF.bin", "\xEF\xBF\xBD.bin", "\xEF\xBF\xBD.bin"},
      {"trailing/", "", "show.lfshow"},
      {"", "", "show.lfshow"},
      {"caf\xC3\xA9.lfshow", "", "show.lfshow"},  // a byte above 0x7E: the header does not count
      {nullptr, "", "show.lfshow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "(none)");
    std::vector<Header> headers;
    if (c.header) {
      headers.push_back({"x-lf-name", c.header});
      // The decoded column counts only for a usable header; the chosen column is checked for every
      // row.
      if (usable_header(call_with(Bytes{}, headers), "x-lf-name")) {
        EXPECT_EQ(decode_file_name_header(c.header), c.decoded);
      }
    }
    EXPECT_EQ(file_name_from_headers(call_with(Bytes{}, headers), "show.lfshow"), c.chosen);
  }
  // The escaped colon cuts the title as it cuts a file name, and the space after it stays.
  EXPECT_EQ(read_title_header(call_with(Bytes{}, {{"x-lf-title", "Set%20one%3A%20Opener"}})), " Opener");
  EXPECT_EQ(read_title_header(call_with(Bytes{}, {{"x-lf-title", "tab\there"}})), "tab\there");
  // Unlike the file name, a title has no default to fall back on.
  EXPECT_EQ(read_title_header(call_with(Bytes{})), std::nullopt);
}

}  // namespace
}  // namespace commands
