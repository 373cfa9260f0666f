// Test support: builds show bundles in memory with libzip, so tests make every bundle they read
// themselves. BundleBuilder writes any members; ShowFixture writes a whole show (manifest.json,
// device blobs, audio) in the form the show compiler uses, with any manifest value replaceable
// by raw JSON text. Blobs come from the engine's blob writer. For tests and benchmarks only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bundle::testing {

inline constexpr std::string_view kFixtureProjectId = "project-1";
inline constexpr std::uint32_t kFixtureShowId = 0x781a8188;  // FNV-1a 32 of kFixtureProjectId

// A 36-pixel blob of one 10-second orange clip, for slot `slot`, of project kFixtureProjectId.
std::vector<std::uint8_t> default_blob(std::uint32_t slot = 0);

enum class Compression { Stored, Deflate };

class BundleBuilder {
 public:
  BundleBuilder& add(std::string name, std::vector<std::uint8_t> data, Compression c = Compression::Deflate);
  BundleBuilder& add_text(std::string name, std::string_view text, Compression c = Compression::Deflate);
  // The zip archive's bytes; members in the order added, time stamps fixed so output is stable.
  std::vector<std::uint8_t> build() const;

 private:
  struct Member {
    std::string name;
    std::vector<std::uint8_t> data;
    Compression compression;
  };
  std::vector<Member> members_;
};

// Manifest values given as JSON text. A key mapped to std::nullopt is left out of the manifest;
// a key mapped to text replaces (or adds) that key's value.
using JsonOverrides = std::map<std::string, std::optional<std::string>>;

struct FixtureDevice {
  std::uint32_t slot = 0;
  std::string name = "poi";
  std::vector<std::uint8_t> blob{};  // empty: default_blob(slot)
  std::string member{};              // archive name; empty: devices/<NN>-<name>.lfsb
  JsonOverrides json{};              // e.g. {"buildId", "42"}, {"file", "\"./devices/a.lfsb\""}
};

struct FixtureAudio {
  std::string member = "audio/0123456789abcdef.mp3";
  std::vector<std::uint8_t> bytes = {'I', 'D', '3', 4, 0, 0};
  JsonOverrides json{};
};

class ShowFixture {
 public:
  ShowFixture& device(FixtureDevice d);
  ShowFixture& audio(FixtureAudio a);
  // A top-level manifest key, as for the entries' overrides.
  ShowFixture& set(std::string key, std::optional<std::string> json);

  // manifest.json as the compiler writes it: keys in its order, indented by one space.
  std::string manifest() const;
  // The members: manifest, blobs and audio, ready for more members to be added.
  BundleBuilder builder() const;
  std::vector<std::uint8_t> build() const { return builder().build(); }

  // The blob written for device `i`, and the member name it is stored under.
  const std::vector<std::uint8_t>& blob(std::size_t i) const { return devices_.at(i).blob; }
  const std::string& member(std::size_t i) const { return devices_.at(i).member; }

 private:
  std::vector<FixtureDevice> devices_;
  std::optional<FixtureAudio> audio_;
  JsonOverrides top_;
};

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace bundle::testing
