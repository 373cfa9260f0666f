/*
 * Builds show bundles in memory: ShowFixture collects devices, audio and overrides, renders the
 * manifest text from them, and hands all members to a BundleBuilder, which writes the zip through
 * libzip. device() fills in a missing blob and member name at once, so manifest() and builder()
 * later work from the same values. Override values are raw JSON text that is not parsed here, so
 * they can be of any type or even malformed. Failures of libzip are thrown as runtime_error.
 */
#include "bundle/testing/bundle_builder.hpp"

#include "base/hex.hpp"
#include "bundle/show_bundle.hpp"
#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace bundle::testing {

namespace {

constexpr time_t kFixedMtime = 1700000000;

// The text comes from the archive's own error state, so `za` must still be open; null stands for a
// failure before there is an archive.
[[noreturn]] void zip_fail(std::string_view what, zip_t* za) {
  throw std::runtime_error(std::string(what) + ": " + (za != nullptr ? zip_strerror(za) : "libzip"));
}

using Members = std::vector<std::pair<std::string, std::string>>;

// Writes `defaults` in their order, each replaced by an override of the same key, then the
// overrides for keys not among the defaults; a key overridden with nullopt is left out.
std::string json_object(const Members& defaults, const JsonOverrides& overrides, std::string_view indent) {
  Members members;
  for (const auto& [key, value] : defaults) {
    const auto o = overrides.find(key);
    if (o == overrides.end()) {
      members.emplace_back(key, value);
    } else if (o->second) {
      members.emplace_back(key, *o->second);
    }
  }
  // The map iterates in key order, so added keys come out sorted, not in the order they were set.
  for (const auto& [key, value] : overrides) {
    const bool known =
        std::any_of(defaults.begin(), defaults.end(), [&](const auto& d) { return d.first == key; });
    if (!known && value) members.emplace_back(key, *value);
  }
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    // The key is escaped here but the value goes in as it stands, so a text value must already
    // carry its quotes.
    out += std::string(indent) + " " + json_string(members[i].first) + ": " + members[i].second;
  }
  out += "\n" + std::string(indent) + "}";
  return out;
}

}  // namespace

std::vector<std::uint8_t> default_blob(std::uint32_t slot) {
  engine::testing::BlobDesc spec;
  spec.pixel_count = 36;
  spec.project_id = std::string(kFixtureProjectId);
  // The cast keeps the low 16 bits: slot 65537 becomes 1 in the blob, while the manifest states
  // the full number.
  spec.device_slot = static_cast<std::uint16_t>(slot);
  spec.clips = {engine::testing::solid_clip(0, 10000, 0x00FF8000)};
  return engine::testing::write_blob(spec);
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where plain char is signed, UTF-8 bytes from 0x80 up would be negative, fall below 0x20 and
    // be escaped as control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char b[7];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

BundleBuilder& BundleBuilder::add(std::string name, std::vector<std::uint8_t> data, Compression c) {
  members_.push_back({std::move(name), std::move(data), c});
  return *this;
}

BundleBuilder& BundleBuilder::add_text(std::string name, std::string_view text, Compression c) {
  return add(std::move(name), std::vector<std::uint8_t>(text.begin(), text.end()), c);
}

std::vector<std::uint8_t> BundleBuilder::build() const {
  zip_error_t error;
  zip_error_init(&error);
  // With a null buffer libzip allocates and grows the archive's memory itself.
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (target == nullptr) zip_fail("zip_source_buffer_create", nullptr);
  zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (za == nullptr) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it.
    zip_source_free(target);
    zip_fail("zip_open_from_source", nullptr);
  }
  zip_error_fini(&error);
  for (const Member& m : members_) {
    // The last 0 keeps libzip from freeing the data. It reads straight from `members_` when
    // zip_close writes the archive, so the members must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    if (src == nullptr) zip_fail("zip_source_buffer", za);
    // Without ZIP_FL_OVERWRITE, a name that was already added is an error; builder() therefore
    // adds a shared device member once.
    const zip_int64_t index = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds.
      zip_source_free(src);
      zip_fail("zip_file_add", za);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    const zip_int32_t method = m.compression == Compression::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(za, i, method, 0) != 0) zip_fail("zip_set_file_compression", za);
    if (zip_file_set_mtime(za, i, kFixedMtime, 0) != 0) zip_fail("zip_file_set_mtime", za);
  }
  // zip_close gives up the archive's reference to the target. This extra reference keeps the
  // written bytes readable afterwards, and the zip_source_free calls below release it.
  zip_source_keep(target);
  if (zip_close(za) != 0) {
    zip_source_free(target);
    zip_fail("zip_close", za);
  }
  std::vector<std::uint8_t> out;
  zip_stat_t st;
  if (zip_source_stat(target, &st) != 0 || zip_source_open(target) != 0) {
    zip_source_free(target);
    throw std::runtime_error("cannot read the written archive");
  }
  out.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t n = zip_source_read(target, out.data(), out.size());
  zip_source_close(target);
  zip_source_free(target);
  if (n != static_cast<zip_int64_t>(out.size()))
    throw std::runtime_error("short read of the written archive");
  return out;
}

ShowFixture& ShowFixture::device(FixtureDevice d) {
  if (d.blob.empty()) d.blob = default_blob(d.slot);
  if (d.member.empty()) {
    char nn[16];
    // At least two digits: slot 3 named "poi" becomes devices/03-poi.lfsb, slot 120 becomes
    // devices/120-poi.lfsb.
    std::snprintf(nn, sizeof nn, "%02u", d.slot);
    d.member = "devices/" + std::string(nn) + "-" + d.name + ".lfsb";
  }
  devices_.push_back(std::move(d));
  return *this;
}

ShowFixture& ShowFixture::audio(FixtureAudio a) {
  audio_ = std::move(a);
  return *this;
}

ShowFixture& ShowFixture::set(std::string key, std::optional<std::string> json) {
  top_[std::move(key)] = std::move(json);
  return *this;
}

std::string ShowFixture::manifest() const {
  std::string devices = "[";
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const FixtureDevice& d = devices_[i];
    // Build id and pixel count are read back from the blob so the defaults agree with it. A blob
    // whose header does not parse gives 0 for both, the value that means "not compared".
    const auto header = parse_lfsb_header(d.blob, false);
    const std::uint32_t build_id = header ? header->build_id : 0;
    const std::uint16_t pixels = header ? header->pixel_count : 0;
    const Members defaults = {
        {"slot", std::to_string(d.slot)},
        {"deviceId", json_string("dev-" + std::to_string(d.slot))},
        {"name", json_string(d.name)},
        {"profileId", json_string("poi-36")},
        {"pixelCount", std::to_string(pixels)},
        {"file", json_string(d.member)},
        {"buildId", json_string(base::hex8(build_id))},
        {"sha256", json_string(sha256_hex(d.blob))},
        {"assignedMac", "null"},
        {"hand", "null"},
        {"performer", "null"},
    };
    devices += (i == 0 ? "\n  " : ",\n  ") + json_object(defaults, d.json, "  ");
  }
  devices += devices_.empty() ? "]" : "\n ]";

  // Without audio the key is still written, with the value null.
  std::string audio = "null";
  if (audio_) {
    const Members defaults = {
        {"file", json_string(audio_->member)},
        {"sha256", json_string(sha256_hex(audio_->bytes))},
        {"durationMs", "10000"},
        {"offsetMs", "0"},
        {"gainDb", "0"},
    };
    audio = json_object(defaults, audio_->json, " ");
  }
  // `audio` and `devices` are finished JSON by now, so set("devices", ...) replaces the whole
  // array, per-device overrides included.
  const Members top = {
      {"format", "\"lfshow\""},
      {"version", "1"},
      {"projectId", json_string(kFixtureProjectId)},
      {"showId", json_string(base::hex8(kFixtureShowId))},
      {"name", "\"Test show\""},
      {"durationMs", "10000"},
      {"createdWith", "\"stagehand-tests 1\""},
      {"audio", audio},
      {"devices", devices},
  };
  return json_object(top, top_, "");
}

BundleBuilder ShowFixture::builder() const {
  BundleBuilder b;
  b.add_text("manifest.json", manifest());
  std::vector<std::string> added;
  for (const FixtureDevice& d : devices_) {
    // Entries may share a member; the archive holds it once (the first entry's blob).
    if (std::find(added.begin(), added.end(), d.member) != added.end()) continue;
    // Entries that share a member should be given the same blob: each manifest entry states the
    // hash of its own blob, so a different one no longer matches the bytes stored here. Default
    // blobs carry their slot and so differ between slots.
    added.push_back(d.member);
    b.add(d.member, d.blob);
  }
  if (audio_) b.add(audio_->member, audio_->bytes, Compression::Stored);
  return b;
}

}  // namespace bundle::testing
