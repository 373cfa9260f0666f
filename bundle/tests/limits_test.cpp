// Size limits against crafted archives: zip bombs whose directory tells the truth (refused before
// inflating) and whose directory understates the size (refused while inflating), with the peak
// memory of the read measured in a child process.
#include "base/testing/child_memory.hpp"
#include "bundle/show_bundle.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "bundle/testing/raw_zip.hpp"
#include "engine/testing/blob_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bundle {
namespace {

using Bytes = std::vector<std::uint8_t>;
using base::testing::child_peak_rss;
using base::testing::limit_address_space;
using testing::RawZipEntry;

constexpr std::uint64_t kGiB = 1024 * kMiB;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A bundle whose manifest names `members` as device blobs, in order, followed by the members.
Bytes bundle_of(std::vector<RawZipEntry> members) {
  std::string manifest = R"({"devices": [)";
  for (std::size_t i = 0; i < members.size(); ++i) {
    manifest += (i == 0 ? "" : ", ") + std::string(R"({"slot": )") + std::to_string(i) + R"(, "file": ")" +
                members[i].name + R"("})";
  }
  manifest += "]}";
  members.insert(members.begin(), testing::deflated_entry("manifest.json", bytes_of(manifest)));
  return testing::write_raw_zip(members);
}

// A member of `count` inflated zero bytes whose directory states `stated` bytes.
RawZipEntry zeros_member(std::string name, std::uint64_t count, std::uint32_t stated) {
  testing::Deflated d = testing::deflate_zeros(count);
  return RawZipEntry{std::move(name), 8, 0, std::move(d.data), d.crc, stated};
}

// Asserts that reading `bundle` fails with `text` and that the read raises peak memory by less
// than 64 MiB.
void expect_refused_in_bounded_memory(const Bytes& bundle, const std::string& text) {
  const auto r = read_show_bundle(bundle);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), text);

  const long idle = child_peak_rss([] { return true; });
  const long reading = child_peak_rss([&] {
    const auto again = read_show_bundle(bundle);
    return !again && again.error().text() == text;
  });
  ASSERT_GT(idle, 0);
  ASSERT_GT(reading, 0) << "the child's read did not fail as expected";
  EXPECT_LT(reading - idle, static_cast<long>(64 * kMiB)) << "peak grew by " << (reading - idle) << " bytes";
}

TEST(ZipBomb, HonestDirectoryIsRefusedBeforeInflating) {
  // 3 GiB of zeros in about 3 MiB; the directory states the true size.
  const Bytes bomb =
      bundle_of({zeros_member("devices/00-bomb.lfsb", 3 * kGiB, static_cast<std::uint32_t>(3 * kGiB))});
  ASSERT_LT(bomb.size(), 8 * kMiB);
  expect_refused_in_bounded_memory(bomb, "zip: member devices/00-bomb.lfsb is larger than 536870912 bytes");
}

TEST(ZipBomb, UnderstatedDirectoryIsRefusedWhileInflating) {
  // The same 3 GiB, but the directory states 1,000 bytes; the member limit stops the inflation.
  const Bytes bomb = bundle_of({zeros_member("devices/00-bomb.lfsb", 3 * kGiB, 1000)});
  expect_refused_in_bounded_memory(bomb, "zip: member devices/00-bomb.lfsb is larger than 536870912 bytes");
}

TEST(ZipBomb, ManifestBombIsRefusedByTheManifestLimit) {
  const Bytes honest =
      testing::write_raw_zip({zeros_member("manifest.json", 1 * kGiB, static_cast<std::uint32_t>(1 * kGiB))});
  expect_refused_in_bounded_memory(honest, "zip: member manifest.json is larger than 16777216 bytes");
  const Bytes understated = testing::write_raw_zip({zeros_member("manifest.json", 1 * kGiB, 2)});
  expect_refused_in_bounded_memory(understated, "zip: member manifest.json is larger than 16777216 bytes");
}

// The same limits at small sizes, so every edge is cheap to reach.
constexpr BundleLimits kSmall{
    .member_bytes = 1 * kMiB, .total_bytes = 3 * kMiB, .manifest_bytes = 4096, .device_entries = 8};

std::string error_with_small_limits(const Bytes& bundle) {
  const auto r = read_show_bundle(bundle, kSmall);
  return r ? "(success)" : r.error().text();
}

TEST(Limits, EachMemberBeforeAndWhileInflating) {
  // A member of exactly the limit is read (and then refused as a blob, which it is not).
  EXPECT_EQ(error_with_small_limits(bundle_of({zeros_member("m", kMiB, kMiB)})), "invalid LFSB m: bad magic");
  EXPECT_EQ(error_with_small_limits(bundle_of({zeros_member("m", kMiB + 1, kMiB + 1)})),
            "zip: member m is larger than 1048576 bytes");
  EXPECT_EQ(error_with_small_limits(bundle_of({zeros_member("m", kMiB + 1, 64)})),
            "zip: member m is larger than 1048576 bytes");
}

// A valid blob of about 1 MiB (its META section padded), deflated, for slot `slot`.
RawZipEntry big_blob_member(std::string name, std::uint16_t slot) {
  engine::testing::BlobDesc spec;
  spec.device_slot = slot;
  spec.clips = {engine::testing::solid_clip(0, 1000, 0x00FF00)};
  spec.meta = R"({"pad":")" + std::string(kMiB - 1024, 'x') + R"("})";
  return testing::deflated_entry(std::move(name), engine::testing::write_blob(spec));
}

TEST(Limits, AllMembersTogether) {
  // Three valid blobs of about 1 MiB against a 2.5 MiB total: the third is refused, from its
  // stated size or, when that lies, while it inflates.
  BundleLimits limits = kSmall;
  limits.total_bytes = 5 * kMiB / 2;
  const std::string text = "zip: the members read from the bundle are larger than 2621440 bytes in total";
  auto read = [&](const Bytes& b) {
    const auto r = read_show_bundle(b, limits);
    return r ? std::string("(success)") : r.error().text();
  };
  EXPECT_EQ(read(bundle_of({big_blob_member("a", 0), big_blob_member("b", 1)})), "(success)");
  EXPECT_EQ(read(bundle_of({big_blob_member("a", 0), big_blob_member("b", 1), big_blob_member("c", 2)})),
            text);
  RawZipEntry understated = big_blob_member("c", 2);
  understated.size = 100;
  EXPECT_EQ(read(bundle_of({big_blob_member("a", 0), big_blob_member("b", 1), understated})), text);

  // A member named by three entries is inflated once, held once and counts once.
  const Bytes shared = testing::write_raw_zip(
      {testing::deflated_entry("manifest.json", bytes_of(R"({"devices": [{"slot": 1, "file": "a"},
                                                            {"slot": 2, "file": "./a"}, {"slot": 3, "file": "a"}]})")),
       big_blob_member("a", 0)});
  EXPECT_EQ(read(shared), "(success)");
}

// 1,001 device entries naming one 4 MiB member: a 20 KB archive that once made the reader inflate
// and hold the member 1,001 times. Read with 256 MB of address space to spare, it is read (the
// member once, shared by every slot) without growing peak memory by 64 MiB.
TEST(ZipBomb, RepeatedMemberIsInflatedOnce) {
  engine::testing::BlobDesc spec;
  spec.clips = {engine::testing::solid_clip(0, 1000, 0x00FF00)};
  spec.meta = R"({"pad":")" + std::string(4 * kMiB - 1024, 'x') + R"("})";
  std::string manifest = R"({"devices": [)";
  for (int slot = 0; slot <= 1000; ++slot) {
    manifest += (slot == 0 ? "" : ", ") + std::string(R"({"slot": )") + std::to_string(slot) +
                R"(, "file": "devices/same.lfsb"})";
  }
  manifest += "]}";
  const Bytes bomb = testing::write_raw_zip(
      {testing::deflated_entry("manifest.json", bytes_of(manifest)),
       testing::deflated_entry("devices/same.lfsb", engine::testing::write_blob(spec))});
  ASSERT_LT(bomb.size(), 64 * 1024u);

  const long idle = child_peak_rss([] { return limit_address_space(256'000'000); });
  const long reading = child_peak_rss([&] {
    if (!limit_address_space(256'000'000)) return false;
    const auto r = read_show_bundle(bomb);
    if (!r) return r.error().text().starts_with("zip: ");  // refused for want of memory is fine too
    if (r->devices.size() != 1001) return false;
    for (const auto& [slot, device] : r->devices) {
      if (device.blob != r->devices.begin()->second.blob) return false;
    }
    return true;
  });
  ASSERT_GT(idle, 0);
  ASSERT_GT(reading, 0) << "the child was killed or read the bundle wrongly";
  EXPECT_LT(reading - idle, static_cast<long>(64 * kMiB)) << "peak grew by " << (reading - idle) << " bytes";
}

// 1,000 directory records of different names, all pointing at the stored data of one 4 MiB
// blob: a 73 KB archive that once made the reader inflate and hold the blob 512 times before
// the total limit stopped it. Entries that share stored bytes are refused before any inflating.
TEST(ZipBomb, EntriesSharingStoredDataAreRefusedBeforeInflating) {
  const std::string text = "zip: the data of member devices/0001.lfsb overlaps member devices/0000.lfsb";
  const Bytes bomb = testing::shared_data_bundle(1000, 4 * kMiB);
  ASSERT_LT(bomb.size(), 128 * 1024u);
  expect_refused_in_bounded_memory(bomb, text);
  // Two such entries are enough; one alone shares nothing.
  expect_refused_in_bounded_memory(testing::shared_data_bundle(2, 4096), text);
  EXPECT_TRUE(read_show_bundle(testing::shared_data_bundle(1, 4096)));
}

// 600 valid blobs of 4 MiB each, every one with its own stored bytes: a 2.5 MB archive that states
// 2.4 GiB. It is refused by the stated sizes before any member is inflated (it used to be held
// up to the 2 GiB total limit first).
TEST(ZipBomb, MembersStatingMoreThanTheTotalAreRefusedBeforeInflating) {
  engine::testing::BlobDesc spec;
  spec.clips = {engine::testing::solid_clip(0, 1000, 0x00FF00)};
  spec.meta = R"({"pad":")" + std::string(4 * kMiB - 1024, 'x') + R"("})";
  const RawZipEntry blob = testing::deflated_entry("b", engine::testing::write_blob(spec));
  std::vector<RawZipEntry> members;
  for (int i = 0; i < 600; ++i) {
    RawZipEntry copy = blob;
    copy.name = "devices/" + std::to_string(i) + ".lfsb";
    members.push_back(std::move(copy));
  }
  const Bytes bomb = bundle_of(std::move(members));
  ASSERT_LT(bomb.size(), 4 * kMiB);
  expect_refused_in_bounded_memory(
      bomb, "zip: the members read from the bundle are larger than 2147483648 bytes in total");
}

// An allocation that fails is an error value, never an exception: with a little address space
// left, a member of 200 MB stated size is refused.
TEST(ZipBomb, MemoryExhaustionIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process when operator new runs out, instead of throwing";
#endif
  const Bytes big = bundle_of({zeros_member("devices/00-big.lfsb", 200'000'000, 200'000'000)});
  const long peak = child_peak_rss([&] {
    if (!limit_address_space(64'000'000)) return false;
    const auto r = read_show_bundle(big);
    return !r &&
           r.error().text() == "zip: not enough memory for member devices/00-big.lfsb (200000000 bytes)";
  });
  EXPECT_GT(peak, 0) << "the read did not fail with the memory error";
}

TEST(Limits, DirectoryThatOverstatesIsADamagedMember) {
  // 100 bytes inflated, 1 MiB stated: no 1 MiB buffer is needed to find out.
  EXPECT_EQ(error_with_small_limits(bundle_of({zeros_member("m", 100, kMiB)})).substr(0, 4), "io: ");
  const auto r = read_show_bundle(bundle_of({zeros_member("m", 100, 50)}), kSmall);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<BundleError::Io>()) << r.error().text();
}

TEST(Limits, ManifestSizeAndDeviceEntries) {
  std::string padded = R"({"name": ")" + std::string(4096, 'x') + R"("})";
  EXPECT_EQ(error_with_small_limits(
                testing::write_raw_zip({testing::deflated_entry("manifest.json", bytes_of(padded))})),
            "zip: member manifest.json is larger than 4096 bytes");

  std::string many = R"({"devices": [{})";
  for (int i = 0; i < 8; ++i) many += ", {}";
  many += "]}";
  const std::string text = error_with_small_limits(
      testing::write_raw_zip({testing::deflated_entry("manifest.json", bytes_of(many))}));
  EXPECT_TRUE(text.starts_with("manifest.json: more than 8 device entries at line 1 column")) << text;
}

TEST(Limits, DefaultsAreFarAboveRealShows) {
  const BundleLimits d;
  EXPECT_EQ(d.member_bytes, 512 * kMiB);
  EXPECT_EQ(d.total_bytes, 2 * kGiB);
  EXPECT_EQ(d.manifest_bytes, 16 * kMiB);
  EXPECT_EQ(d.device_entries, 65536u);
}

}  // namespace
}  // namespace bundle
