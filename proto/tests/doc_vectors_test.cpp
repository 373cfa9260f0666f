// The worked examples of the protocol document (docs/spec/04-lfnet.md, section "Test vectors")
// recomputed with this library. Every vector there is a level-3 heading followed by one table
//   | Field | Role | Value |
// whose rows give the inputs (role `input`) and the expected results (role `output`). Hex outputs
// may be grouped with spaces; text outputs are compared exactly. A vector with a field this test
// does not know, a missing input or output, or an output that differs fails with the vector's
// heading, the field, and the value the code computes.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "base/testing/build_paths.hpp"
#include "proto/auth.hpp"
#include "proto/http_token.hpp"
#include "proto/mac.hpp"
#include "proto/msg.hpp"

namespace proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The document is opened in the source tree when the test runs, so an edit to it takes effect
// without rebuilding.
const std::string kDocument = std::string(STAGEHAND_SOURCE_DIR) + "/docs/spec/04-lfnet.md";
// Compared with the whole trimmed heading, case included. Renaming the heading in the document
// without changing this makes the test fail with a "no section" error.
constexpr std::string_view kSection = "## Test vectors";

// The line is that of the heading, counted from 1, and goes into each failure message. Inputs and
// outputs are separate maps, so one name may appear once in each role; table order is not kept.
struct DocVector {
  std::string title;
  int line = 0;
  std::map<std::string, std::string> inputs;
  std::map<std::string, std::string> outputs;
};

// The result points into the argument's characters, so the text behind it must outlive the view. A
// carriage return is dropped at the end because getline removes only the newline of a CRLF line.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The cells of a table row "| a | b | c |", each trimmed and without one pair of enclosing
// backticks.
std::vector<std::string> table_cells(std::string_view line) {
  line = trim(line);
  // Drops the opening bar without looking, so the caller must pass a line that starts with one;
  // read_vectors checks this first. An empty line would break the precondition of remove_prefix.
  line.remove_prefix(1);
  // Without this the closing bar would produce a fourth, empty cell, and the three-cell check
  // would refuse the row.
  if (line.ends_with('|')) line.remove_suffix(1);
  std::vector<std::string> cells;
  while (true) {
    const std::size_t bar = line.find('|');
    std::string_view cell = trim(line.substr(0, bar));
    // The size check keeps a lone backtick from being taken as both ends of a pair. Text inside
    // the backticks is not trimmed again, so a value can keep leading or trailing blanks. A bar
    // inside backticks still splits the cell.
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
    cells.emplace_back(cell);
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return cells;
}

// The vectors of the document, or a text saying why the section does not parse.
std::vector<DocVector> read_vectors(const std::string& text, std::string& error) {
  std::vector<DocVector> vectors;
  std::istringstream in(text);
  std::string raw;
  int line_no = 0;
  bool in_section = false;
  bool header_seen = false;
  while (std::getline(in, raw)) {
    ++line_no;
    const std::string_view line = trim(raw);
    // A level-3 heading does not match, since its third character is # and not a blank. The next
    // level-2 heading after the section ends the reading, so tables further down are never looked
    // at.
    if (line.starts_with("## ") || line == "##") {
      if (in_section) break;
      in_section = line == kSection;
      continue;
    }
    if (!in_section) continue;
    if (line.starts_with("### ")) {
      DocVector v;
      v.title = std::string(trim(line.substr(4)));
      v.line = line_no;
      vectors.push_back(std::move(v));
      // Each vector needs its own header row. A second table under the same heading is not
      // expected: its header would be read as data and refused because "Role" is no role.
      header_seen = false;
      continue;
    }
    // Prose between the tables is skipped, and so is a table placed before the first level-3
    // heading, as there is no vector to hold its rows.
    if (!line.starts_with('|') || vectors.empty()) continue;
    const std::vector<std::string> cells = table_cells(line);
    const std::string where = "line " + std::to_string(line_no) + ": ";
    if (cells.size() != 3) {
      error = where + "a vector row needs exactly three cells";
      return {};
    }
    if (!header_seen) {
      if (cells != std::vector<std::string>{"Field", "Role", "Value"}) {
        error = where + "a vector table starts with | Field | Role | Value |";
        return {};
      }
      header_seen = true;
      continue;
    }
    if (cells[0].find_first_not_of("-: ") == std::string::npos) continue;  // the separator row
    DocVector& v = vectors.back();
    // Any role other than input selects outputs for the moment; the check that follows returns
    // before an unknown role can store anything.
    auto& target = cells[1] == "input" ? v.inputs : v.outputs;
    if (cells[1] != "input" && cells[1] != "output") {
      error = where + "role must be input or output, not '" + cells[1] + "'";
      return {};
    }
    // emplace does not overwrite, so a repeated field shows up as a failed insertion and not as a
    // silent change of the first value.
    if (!target.emplace(cells[0], cells[2]).second) {
      error = where + "field '" + cells[0] + "' given twice";
      return {};
    }
  }
  // A section that exists but holds no vector is not an error here; it returns an empty list,
  // which the test checks separately.
  if (!in_section && vectors.empty()) error = "no section '" + std::string(kSection) + "'";
  return vectors;
}

// Reads the inputs of one vector and collects its results; every problem is a test failure that
// names the vector.
class VectorRun {
 public:
  // Keeps a reference, so the vector must outlive the run.
  explicit VectorRun(const DocVector& v) : v_(v) {}

  // Does not mark the field as used. A field that is asked about here but never read is still
  // reported by finish().
  bool has(const std::string& field) const { return v_.inputs.contains(field); }

  std::string text(const std::string& field) {
    // All typed readers get their value through text(), so this one place records what was read.
    // That record is what lets finish() find inputs the type of vector does not know.
    used_.insert(field);
    const auto it = v_.inputs.find(field);
    if (it == v_.inputs.end()) {
      fail("input '" + field + "' is missing");
      return {};
    }
    return it->second;
  }

  // Accepts decimal digits, or hexadecimal ones after 0x. A minus sign works for signed types in
  // decimal; "-0x10" is refused because parsing stops at the x.
  template <class T>
  T number(const std::string& field) {
    const std::string s = text(field);
    std::string_view digits = s;
    int base = 10;
    if (digits.starts_with("0x")) {
      digits.remove_prefix(2);
      base = 16;
    }
    T value{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops quietly at the first character it cannot use, so the end has to be compared
    // as well: "12 ms" would otherwise pass as 12. A value too large for T, such as 256 for an
    // 8-bit field, is reported through ec.
    if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) {
      fail("input '" + field + "' is not a number that fits: '" + s + "'");
    }
    return value;
  }

  Bytes hex(const std::string& field) {
    std::string s = text(field);
    std::erase(s, ' ');
    Bytes bytes(s.size() / 2);
    // The odd length is tested first because the buffer size is rounded down: three digits would
    // get one byte. An odd text therefore never reaches the parser.
    if (s.size() % 2 != 0 || !base::parse_hex_bytes(s, bytes)) {
      fail("input '" + field + "' is not hexadecimal: '" + s + "'");
      return {};
    }
    return bytes;
  }

  template <std::size_t N>
  std::array<std::uint8_t, N> hex_array(const std::string& field) {
    const Bytes bytes = hex(field);
    std::array<std::uint8_t, N> out{};
    // A wrong length returns zeros, so the rest of the vector still runs, but the failure is
    // already recorded and the vector cannot pass.
    if (bytes.size() != N) {
      fail("input '" + field + "' must be " + std::to_string(N) + " bytes");
      return out;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }

  // A 64-digit key, or none for the word `none`.
  std::optional<NetKey> key(const std::string& field) {
    // The text is read again inside hex_array; used_ is a set, so the second read changes nothing.
    // The word must be exactly none, in lower case.
    if (text(field) == "none") return std::nullopt;
    return hex_array<32>(field);
  }

  MacAddress mac(const std::string& field) {
    const std::string s = text(field);
    const auto mac = parse_mac(s);
    if (!mac) fail("input '" + field + "' is not a MAC address: '" + s + "'");
    return mac.value_or(MacAddress{});
  }

  TransportState transport_state(const std::string& field) {
    const std::string s = text(field);
    static const std::map<std::string, TransportState> kNames = {{"stop", TransportState::stop},
                                                                 {"play", TransportState::play},
                                                                 {"pause", TransportState::pause},
                                                                 {"live", TransportState::live}};
    const auto it = kNames.find(s);
    if (it == kNames.end()) fail("input '" + field + "' is not a transport state: '" + s + "'");
    return it == kNames.end() ? TransportState::stop : it->second;
  }

  void output_hex(const std::string& field, std::span<const std::uint8_t> bytes) {
    // The flag makes finish() drop the grouping spaces from the documented value. Letter case is
    // not adjusted, so the document must use the case that to_hex produces.
    computed_[field] = Computed{base::to_hex(bytes), true};
  }
  void output_text(const std::string& field, std::string value) {
    computed_[field] = Computed{std::move(value), false};
  }

  void fail(const std::string& what) {
    // ADD_FAILURE records the problem without leaving the function. One run can thus report
    // several faults of a vector, and each reader has to return some value after a failure.
    ADD_FAILURE() << "vector '" << v_.title << "' (" << kDocument << ":" << v_.line << "): " << what;
  }

  // Compares the document's outputs with the computed ones and reports unused inputs.
  void finish() {
    for (const auto& [field, value] : v_.inputs) {
      if (!used_.contains(field)) fail("input '" + field + "' is not used by this type of vector");
    }
    for (const auto& [field, value] : v_.outputs) {
      if (!computed_.contains(field)) fail("output '" + field + "' is not computed by this type of vector");
    }
    // The comparison goes through the computed results, so an output absent from the document is a
    // failure too, and the message gives the value to enter there.
    for (const auto& [field, computed] : computed_) {
      const auto it = v_.outputs.find(field);
      if (it == v_.outputs.end()) {
        fail("output '" + field + "' is missing; the code gives `" + computed.value + "`");
        continue;
      }
      std::string documented = it->second;
      if (computed.is_hex) std::erase(documented, ' ');
      if (documented != computed.value) {
        fail("output '" + field + "' differs:\n  document: " + documented +
             "\n  code:     " + computed.value);
      }
    }
  }

 private:
  struct Computed {
    std::string value;
    bool is_hex = false;
  };
  const DocVector& v_;
  std::set<std::string> used_;
  std::map<std::string, Computed> computed_;
};

// A datagram vector: its packet header fields and key, then the encoded and (optionally) tagged
// bytes split into header, payload and tag. The bytes must also decode back to the same packet.
void run_datagram(VectorRun& run, Message message) {
  Packet packet{.message = std::move(message),
                .seq = run.number<std::uint32_t>("seq"),
                .sender_id = run.number<std::uint32_t>("sender_id"),
                .flags = run.number<std::uint16_t>("flags")};
  const std::optional<NetKey> key = run.key("key");
  const auto bytes = encode_and_tag_datagram(packet, key);
  if (!bytes) {
    run.fail("does not encode: " + fmt_encode_error(bytes.error()));
    return;
  }
  const std::span<const std::uint8_t> all(*bytes);
  // With a key the last 8 bytes are the tag. A keyed datagram of 24 bytes splits into a 16-byte
  // header, an empty payload and the tag; without a key everything after the header is payload.
  const std::size_t untagged = bytes->size() - (key ? kTagSize : 0);
  run.output_hex("header", all.first(kHeaderSize));
  run.output_hex("payload", all.subspan(kHeaderSize, untagged - kHeaderSize));
  // An unkeyed vector computes no tag, so a tag row in its table fails in finish() as an output
  // that is not computed.
  if (key) run.output_hex("tag", all.subspan(untagged));

  const auto decoded = decode_tagged_datagram(all, key);
  if (!decoded) {
    run.fail("does not decode: " + fmt_auth_error(decoded.error()));
    return;
  }
  // The encoder sets the tag bit in the bytes, not in this packet, and the decoded flags keep it.
  // Without this line each keyed vector would seem to decode to a different packet.
  if (key) packet.flags |= kFlagTagged;
  if (!(decoded->packet == packet)) run.fail("decodes to a different packet");
}

void run_vector(const DocVector& v) {
  VectorRun run(v);
  // The type is an input row like the others and is read through text(), so it counts as used.
  const std::string type = run.text("type");
  if (type == "beacon") {
    Beacon b;
    b.ctrl_time_us = run.number<std::uint64_t>("ctrl_time_us");
    b.show_id = run.number<std::uint32_t>("show_id");
    b.state = run.transport_state("state");
    b.flags = run.number<std::uint8_t>("beacon_flags");
    b.master_brightness = run.number<std::uint16_t>("master_brightness");
    b.anchor_us = run.number<std::int64_t>("anchor_us");
    b.pause_pos_us = run.number<std::int64_t>("pause_pos_us");
    b.loop_start_ms = run.number<std::uint32_t>("loop_start_ms");
    b.loop_end_ms = run.number<std::uint32_t>("loop_end_ms");
    b.epoch = run.number<std::uint32_t>("epoch");
    // One field decides for the whole optional block. With ctrl_flags present the other three must
    // be given as well; without it a stray priority or lease_ms row is reported as unused.
    if (run.has("ctrl_flags")) {
      b.ownership = BeaconOwnership{.ctrl_flags = run.number<std::uint8_t>("ctrl_flags"),
                                    .priority = run.number<std::uint8_t>("priority"),
                                    .session_id = run.number<std::uint32_t>("session_id"),
                                    .lease_ms = run.number<std::uint16_t>("lease_ms")};
    }
    // The scheduled change follows the same rule: next_state brings in all seven fields, and it
    // can be given with or without the ownership block.
    if (run.has("next_state")) {
      b.schedule = BeaconSched{.next_state = run.transport_state("next_state"),
                               .next_flags = run.number<std::uint8_t>("next_flags"),
                               .at_ctrl_us = run.number<std::int64_t>("at_ctrl_us"),
                               .next_anchor_us = run.number<std::int64_t>("next_anchor_us"),
                               .next_loop_start_ms = run.number<std::uint32_t>("next_loop_start_ms"),
                               .next_loop_end_ms = run.number<std::uint32_t>("next_loop_end_ms"),
                               .next_master = run.number<std::uint16_t>("next_master")};
    }
    run_datagram(run, b);
  } else if (type == "sync_resp") {
    run_datagram(run, SyncResp{.t1_dev_us = run.number<std::uint64_t>("t1_dev_us"),
                               .t2_ctrl_us = run.number<std::uint64_t>("t2_ctrl_us"),
                               .t3_ctrl_us = run.number<std::uint64_t>("t3_ctrl_us")});
  } else if (type == "cmd_identify") {
    run_datagram(run, Cmd{.token = run.number<std::uint32_t>("token"),
                          .args = CmdArgs::Identify{.duration_ms = run.number<std::uint16_t>("duration_ms"),
                                                    .color = run.number<std::uint32_t>("color")}});
  } else if (type == "key_text") {
    const std::string text = run.text("text");
    const auto key = parse_net_key_hex(text);
    if (!key) {
      run.fail("the key text does not parse: " + fmt_key_hex_error(key.error()));
    } else {
      // In this type the key is an output, while datagram and token vectors take a field of the
      // same name as input.
      run.output_text("key", net_key_to_hex(*key));
      run.output_text("fingerprint", key_fingerprint_text(*key));
    }
  } else if (type == "http_token") {
    // All inputs are read before the key is tested, so with the key none the report names the key
    // problem and does not also list the other fields as unused.
    const std::optional<NetKey> key = run.key("key");
    const MacAddress mac = run.mac("mac");
    const HttpNonce nonce = run.hex_array<16>("nonce");
    const std::string method = run.text("method");
    const std::string target = run.text("target");
    if (!key) {
      run.fail("an HTTP token needs a key");
    } else {
      run.output_hex("tag", http_token_tag(*key, mac, nonce, method, target));
      run.output_text("authorization", make_http_bearer_token(*key, mac, nonce, method, target));
    }
  } else if (type == "mac_text") {
    const std::string text = run.text("text");
    const auto mac = parse_mac(text);
    if (!mac) {
      run.fail("the MAC text does not parse: '" + text + "'");
    } else {
      // The bytes may be grouped with spaces in the document, while the canonical text has to
      // match character by character.
      run.output_hex("bytes", *mac);
      run.output_text("canonical", format_mac(*mac));
    }
  } else {
    run.fail("unknown type '" + type + "'");
  }
  // Reached from each branch, also after a failed parse or encoding. Documented outputs that were
  // not computed by then are reported in addition to the first cause.
  run.finish();
}

TEST(DocVectors, EveryVectorOfTheProtocolDocumentMatchesTheCode) {
  std::ifstream file{kDocument};
  ASSERT_TRUE(file) << "cannot open " << kDocument;
  std::ostringstream text;
  text << file.rdbuf();
  std::string error;
  const std::vector<DocVector> vectors = read_vectors(text.str(), error);
  // Tested before the empty list, because read_vectors also returns an empty list on a parse error
  // and the more exact message should come first.
  ASSERT_TRUE(error.empty()) << kDocument << ": " << error;
  ASSERT_FALSE(vectors.empty()) << kDocument << ": the section '" << kSection << "' holds no vector";
  // A vector that fails does not stop the loop, so one run shows the state of all of them.
  for (const DocVector& v : vectors) run_vector(v);
}

}  // namespace
}  // namespace proto
