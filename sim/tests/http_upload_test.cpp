// Show and firmware uploads to a simulated prop, firmware signed with the openssl tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/testing/build_paths.hpp"
#include "crypto/sha256.hpp"
#include "sim/tests/http_fixture.hpp"

namespace sim {
namespace {

using testing::HttpFixture;

// Uploads shows and firmware images to a simulated prop over HTTP and checks the reply, the stored
// state and the log. Helpers turn blobs and files into request bodies and compute the digests that
// go in the query. The refusal tables change one thing at a time in an otherwise good request,
// which also fixes the order of the prop's checks. Uploads made during playback are followed
// through to their staged show or deferred reboot. Signed firmware uses a throwaway key pair,
// whose public half goes into the device configuration.
std::string as_text(const std::vector<std::uint8_t>& b) {
  return {b.begin(), b.end()};
}
std::string sha_of(const std::string& body) {
  return crypto::sha256_hex({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
}
std::string upper(std::string s) {
  return base::ascii_upper(s);
}
// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than an error, so a wrong path shows up only in the caller's checks.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct UploadFixture : HttpFixture {
  // Members are initialized in the order they are declared, so blob must stay ahead of sha. The
  // build_id line repeats the same blob arguments; change both together or the id no longer
  // belongs to the uploaded bytes.
  std::string blob = as_text(testing::solid_blob(60, 0x112233, 10'000));
  std::string sha = sha_of(blob);
  std::uint32_t build_id = testing::show_record(testing::solid_blob(60, 0x112233, 10'000)).build_id;

  net::HttpServerReply put_show(const std::string& body, const std::string& query) {
    return call("PUT", "/api/show?" + query, body);
  }
};

TEST_F(UploadFixture, ShowUploadChecks) {
  // Well formed but not the digest of the blob, so it passes the form check and fails the
  // comparison.
  const std::string other_sha(64, 'a');
  struct Case {
    std::string query;
    std::string body;
    std::vector<net::HttpHeader> headers;
    unsigned status;
    std::string error;
  };
  const std::string len = std::to_string(blob.size());
  // The digest cases are one character short, then the right length with a non-hex last character.
  // The length written with a plus sign and an extra zero is readable but ten times too large, so
  // it gives a mismatch and not the 411 of an unreadable one. Text that is no show is sent with
  // its own digest, to get past the digest check to the parser.
  const std::vector<Case> cases = {
      {"", blob, {}, 400, "sha256 query parameter (64 hex) required"},
      {"sha256=" + sha.substr(1), blob, {}, 400, "sha256 query parameter (64 hex) required"},
      {"sha256=" + sha.substr(1) + "g", blob, {}, 400, "sha256 query parameter (64 hex) required"},
      {"sha256=" + sha + "&build_id=", blob, {}, 400, "build_id must be a u32"},
      {"sha256=" + sha + "&build_id=-1", blob, {}, 400, "build_id must be a u32"},
      {"sha256=" + sha, blob, {{"content-length", "0"}}, 411, "Content-Length required"},
      {"sha256=" + sha, blob, {{"content-length", "12x"}}, 411, "Content-Length required"},
      {"sha256=" + sha, blob, {{"content-length", "+" + len + "0"}}, 400, "body length mismatch"},
      {"sha256=" + other_sha, blob, {}, 422, "sha256 mismatch: got " + sha},
      {"sha256=" + sha_of("junk"), "junk", {}, 422, "invalid show: lf_show_open failed (-2)"},
      {"sha256=" + sha + "&build_id=" + std::to_string(build_id + 1),
       blob,
       {},
       422,
       "build_id mismatch: file build_id " + base::hex_number(build_id, 8) +
           " != " + base::hex_number(build_id + 1, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + c.error);
    const auto r = call("PUT", "/api/show?" + c.query, c.body, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(error(r), c.error);
    // Taken after the reply and released at the end of each pass, so the next request does not run
    // with the test holding the mutex. No refused upload may leave a show behind.
    std::lock_guard lock(dev->show_mutex);
    EXPECT_FALSE(dev->show.has_value());
  }
  // A repeated key fails while the query is being parsed, before the digest's own check, so only
  // the start of the message is compared.
  const auto dup = call("PUT", "/api/show?sha256=" + sha + "&sha256=" + sha, blob);
  EXPECT_EQ(dup.status, 400u);
  EXPECT_TRUE(dup.body.starts_with("Failed to deserialize query string")) << dup.body;
  EXPECT_EQ(call("PUT", "/api/show?sha256=" + sha, blob, {}, false).status, 411u) << "no Content-Length";
}

TEST_F(UploadFixture, ShowUploadsAlternateSlots) {
  const std::string hex_id = base::hex_number(build_id, 8);
  // The same id as decimal, as 0x hex with upper-case digits, and as decimal after a space and a
  // plus sign. The digest is sent in upper case too, so its comparison must ignore case.
  for (const std::string& id :
       {std::to_string(build_id), "0x" + upper(hex_id), " +" + std::to_string(build_id)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(put_show(blob, "sha256=" + upper(sha) + "&build_id=" + id).status, 200u);
  }
  const auto r = put_show(blob, "sha256=" + sha);
  ASSERT_EQ(r.status, 200u);
  const auto j = parsed(r);
  EXPECT_EQ(j["staged"], false);
  EXPECT_EQ(j["build_id"], build_id);
  // Position 1 is right after the opening brace, so build_id must be the first key.
  EXPECT_EQ(r.body.find("\"build_id\""), 1u) << "sorted keys";
  std::lock_guard lock(dev->show_mutex);
  // The three uploads in the loop and the one after it make four, which puts the last in slot 1.
  EXPECT_EQ(dev->show->slot, 1) << "fourth upload: slots 0, 1, 0, 1";
  EXPECT_EQ(dev->show->sha256, sha);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            fmt::format("02:4C:46:00:00:00: show {:08x} stored ({} bytes)", dev->show->show_id, blob.size()));
}

TEST_F(UploadFixture, ShowSlotCapacity) {
  // Checks before the size check pass: a body of the slot size plus one, with its own digest.
  for (const auto& [size, status] :
       {std::pair{std::size_t{8388608}, 422u}, std::pair{std::size_t{8388609}, 413u}}) {
    // Zero bytes are no valid show, so a body of exactly the slot size still ends in 422. That
    // separates it from the 413 for one byte more.
    std::string body(size, '\0');
    const auto r = put_show(body, "sha256=" + sha_of(body));
    EXPECT_EQ(r.status, status) << size;
    if (status == 413u) {
      EXPECT_EQ(error(r), "show larger than the slot");
    } else {
      EXPECT_TRUE(error(r).starts_with("invalid show")) << "accepted by the size check";
    }
  }
}

TEST_F(UploadFixture, StagedWhilePlaying) {
  const std::string second = as_text(testing::solid_blob(60, 0x445566, 10'000, "other"));
  // The same bytes as the fixture's blob, so sha identifies the playing show further down.
  play(testing::solid_blob(60, 0x112233, 10'000));
  ASSERT_TRUE(sim_is_busy(*dev));
  const auto refused = put_show(second, "sha256=" + sha_of(second));
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(error(refused),
            "show playing: stop it first (or add ?force=1 to stage the upload for the next stop)");
  // Matching is strict: these values do not count as force and get the same 409 as an upload
  // without it.
  for (const char* force : {"TRUE", "yes", "0"}) {
    EXPECT_EQ(put_show(second, "sha256=" + sha_of(second) + "&force=" + force).status, 409u) << force;
  }
  const auto staged = put_show(second, "sha256=" + sha_of(second) + "&force=1");
  ASSERT_EQ(staged.status, 200u);
  EXPECT_EQ(parsed(staged)["staged"], true);
  {
    // The block releases the mutex before the next request is sent.
    std::lock_guard lock(dev->show_mutex);
    EXPECT_EQ(dev->show->sha256, sha) << "the playing show continues";
  }
  EXPECT_EQ(call("DELETE", "/api/show").body, R"({"ok":true})");
  {
    std::lock_guard lock(dev->staged_mutex);
    EXPECT_TRUE(dev->staged.has_value()) << "DELETE leaves the staged show";
  }
  // The order matters: the staged show replaces the current one once playback has stopped and
  // maintenance has run.
  stop_playing();
  sim_maintenance_tick(*dev);
  std::lock_guard lock(dev->show_mutex);
  ASSERT_TRUE(dev->show.has_value());
  EXPECT_EQ(dev->show->sha256, sha_of(second)) << "promoted after the stop";
}

TEST_F(UploadFixture, PoweredOffBeforeTheGate) {
  set_key();
  {
    std::lock_guard lock(dev->state_mutex);
    dev->state.powered = false;
  }
  // These requests carry no authorization although a key is set. Getting the power error instead
  // of 401 shows that power is checked first.
  EXPECT_EQ(error(put_show(blob, "sha256=" + sha)), "powered off");
  EXPECT_EQ(error(call("PUT", "/api/firmware?sha256=" + sha, blob)), "powered off");
  EXPECT_EQ(call("DELETE", "/api/show").status, 401u) << "DELETE has no power check";
}

// An Ed25519 key made by openssl, and signatures by it over raw bytes.
struct OpensslSigner {
  // The process id and the object's address make the directory name distinct, so tests running at
  // the same time do not overwrite each other's keys.
  std::filesystem::path dir;
  Key32 public_key{};

  OpensslSigner() {
    dir = std::filesystem::temp_directory_path() / ("sim_http_sign_" + std::to_string(::getpid()) + "_" +
                                                    std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    run("openssl genpkey -algorithm ed25519 -out key.pem");
    run("openssl pkey -in key.pem -pubout -outform DER -out pub.der");
    const std::string der = file_text(dir / "pub.der");
    // The DER form of an Ed25519 public key ends with the 32 raw key bytes, so the tail is copied
    // and the header skipped. The size guard keeps a missing or short file from being read before
    // its start.
    if (der.size() >= 32) std::copy(der.end() - 32, der.end(), public_key.begin());
  }
  ~OpensslSigner() { std::filesystem::remove_all(dir); }

  void run(const std::string& cmd) const {
    // The file names in the commands are relative, so each command first changes into the key
    // directory. A failed change of directory also gives a non-zero status.
    const std::string full = "cd '" + dir.string() + "' && " + cmd + " 2>/dev/null";
    // A failed assertion returns only from run; the constructor or sign carries on with its next
    // statement.
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  std::string sign(const std::vector<std::uint8_t>& message) const {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl reads it.
    std::ofstream(dir / "msg.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(message.data()), static_cast<std::streamsize>(message.size()));
    run("openssl pkeyutl -sign -inkey key.pem -rawin -in msg.bin -out sig.bin");
    const std::string sig = file_text(dir / "sig.bin");
    // An Ed25519 signature is 64 bytes, so the result has the 128 hex digits that the sig
    // parameter needs.
    return base::to_hex({reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size()});
  }
};

std::string fw_image(const char* name) {
  // The path starts at the source directory set at build time, so the tests do not depend on the
  // directory they are run from.
  return file_text(std::filesystem::path(STAGEHAND_SOURCE_DIR) / "sim/tests/data/fw" / name);
}
// Returns the 32 raw digest bytes, not their hex text, because the prop checks the signature over
// those bytes.
std::vector<std::uint8_t> digest_of(const std::string& body) {
  const auto d = crypto::sha256({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  return {d.begin(), d.end()};
}

TEST_F(HttpFixture, FirmwareUploadOnAKeylessProp) {
  const std::string image = fw_image("valid.bin");
  const std::string sha = sha_of(image);
  struct Case {
    std::string query;
    std::string body;
    unsigned status;
    std::string error;
  };
  const std::string bad = fw_image("checksum_mismatch.bin");
  // The three bad signatures are an odd length, an even length that is too short, and the right
  // length with a non-hex last character. The last image is sent with its own digest, so it gets
  // past that check and fails validation.
  const std::vector<Case> cases = {
      {"sha256=xyz", image, 400, "sha256 query parameter (64 hex) required"},
      {"sha256=" + sha, "", 411, "Content-Length required"},
      {"sha256=" + sha + "&sig=" + std::string(127, 'a'), image, 400, "sig must be 128 hex"},
      {"sha256=" + sha + "&sig=" + std::string(126, 'a'), image, 400, "sig must be 128 hex"},
      {"sha256=" + sha + "&sig=" + std::string(127, 'a') + "g", image, 400, "sig must be 128 hex"},
      {"sha256=" + std::string(64, 'b'), image, 422, "sha256 mismatch"},
      {"sha256=" + sha_of(bad), bad, 422, "image validation failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto r = call("PUT", "/api/firmware?" + c.query, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(error(r), c.error);
  }
  // The reply says only that validation failed; the log gives the exact reason.
  EXPECT_EQ(log.back(), "02:4C:46:00:00:00: firmware rejected: image checksum mismatch");
  // A signature in the header must pass the same form test as one in the query.
  EXPECT_EQ(
      call("PUT", "/api/firmware?sha256=" + sha, image, {{"x-lf-signature", std::string(10, 'z')}}).status,
      400u);
  // Any well-formed signature passes its form test on a prop without a firmware key.
  const auto ok = call("PUT", "/api/firmware?sha256=" + upper(sha) + "&sig=" + std::string(128, '0'), image);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  {
    // The new version shows at once, while the boot count is still 1 because the reboot has not
    // happened yet.
    std::lock_guard lock(dev->state_mutex);
    EXPECT_EQ(dev->state.fw_build, "3.2.1-sim");
    EXPECT_EQ(dev->state.boot_count, 1u);
  }
  EXPECT_EQ(parsed(call("GET", "/api/info"))["state"], 5) << "ota while the reboot is pending";
  // The reboot is due exactly 500 ms after the upload: at 499 the state is still 5, and one
  // millisecond later it is 0.
  advance_ms(499);
  EXPECT_EQ(parsed(call("GET", "/api/info"))["state"], 5);
  advance_ms(1);
  EXPECT_EQ(parsed(call("GET", "/api/info"))["state"], 0);
  std::lock_guard lock(dev->state_mutex);
  EXPECT_EQ(dev->state.boot_count, 2u) << "rebooted";
  EXPECT_EQ(dev->state.fw_build, "3.2.1-sim");
}

TEST_F(HttpFixture, FirmwareVersionlessImageAndBusyProp) {
  const std::string image = fw_image("valid_no_description.bin");
  const std::string sha = sha_of(image);
  play(testing::solid_blob(60, 0x112233, 10'000));
  const auto busy = call("PUT", "/api/firmware?sha256=" + sha, image);
  EXPECT_EQ(busy.status, 409u);
  EXPECT_EQ(error(busy), "show playing: stop it first (or add ?force=1; the reboot waits for the next stop)");
  EXPECT_EQ(call("PUT", "/api/firmware?sha256=" + sha + "&force=true", image).status, 200u);
  std::lock_guard lock(dev->state_mutex);
  // An image without a version of its own is named after the first eight hex digits of its digest.
  EXPECT_EQ(dev->state.fw_build, "3.2.0+fw." + sha.substr(0, 8));
  EXPECT_TRUE(dev->state.reboot_pending) << "deferred to the next stop";
  // While the show plays, the reboot is only marked as pending and has no time set, unlike the 500
  // ms countdown on an idle prop.
  EXPECT_FALSE(dev->state.rebooting_until.has_value());
}

TEST_F(HttpFixture, SignedFirmwareWithOpenssl) {
  OpensslSigner signer;
  SimDeviceConfig cfg = build_sim_device_config(0);
  // The key goes into the configuration before the device is built from it; from then on firmware
  // needs a valid signature.
  cfg.ota_pubkey = signer.public_key;
  dev = device(cfg);
  const std::string image = fw_image("valid.bin");
  const std::string sha = sha_of(image);
  const std::string good = signer.sign(digest_of(image));
  // A real signature by the same key, but over the digest of an image one byte longer. It passes
  // the form test and can fail only when it is verified.
  const std::string wrong = signer.sign(digest_of(image + "x"));
  ASSERT_EQ(good.size(), 128u);

  play(testing::solid_blob(60, 0x112233, 10'000));
  // No signature: 403 before the busy check.
  EXPECT_EQ(error(call("PUT", "/api/firmware?sha256=" + sha, image)), "signature missing or invalid");
  // A wrong signature: the busy check and then the digest check come first.
  EXPECT_EQ(call("PUT", "/api/firmware?sha256=" + sha + "&sig=" + wrong, image).status, 409u);
  stop_playing();
  // The digest and the signature are both wrong here, and the digest error is the one reported.
  EXPECT_EQ(error(call("PUT", "/api/firmware?sha256=" + std::string(64, 'c') + "&sig=" + wrong, image)),
            "sha256 mismatch");
  EXPECT_EQ(error(call("PUT", "/api/firmware?sha256=" + sha + "&sig=" + wrong, image)),
            "signature missing or invalid");
  // The signature over the image itself rather than its digest is not the one the prop checks.
  const std::string over_image = signer.sign(std::vector<std::uint8_t>(image.begin(), image.end()));
  EXPECT_EQ(call("PUT", "/api/firmware?sha256=" + sha + "&sig=" + over_image, image).status, 403u);
  {
    std::lock_guard lock(dev->state_mutex);
    EXPECT_EQ(dev->state.fw_build, "3.2.0+sim") << "nothing changed";
  }
  // The same image is accepted once the right signature comes with it, here in the header and in
  // upper-case hex.
  EXPECT_EQ(call("PUT", "/api/firmware?sha256=" + sha, image, {{"x-lf-signature", upper(good)}}).status,
            200u);
  std::lock_guard lock(dev->state_mutex);
  EXPECT_EQ(dev->state.fw_build, "3.2.1-sim");
}

}  // namespace
}  // namespace sim
