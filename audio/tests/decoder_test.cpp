/*
 * Makes real audio files with the ffmpeg tool, runs them through the probe, the decoder and the
 * seek, and holds the samples against the formula of the tone they were made from. A ProbeResult
 * carries one read position, which decoding and seeking both move, so the order of calls within a
 * test matters. Lossless formats are compared sample by sample, lossy ones by the shift that fits
 * best. Further tests cover input that must be refused, damaged input and the counting of
 * channels. The ffmpeg on the path needs the FLAC, MP3, Vorbis and Opus encoders named in the
 * arguments.
 */
#include "audio/decoder.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <fstream>

#include "audio/decoder_internal.hpp"
#include "audio/tests/audio_fixtures.hpp"

namespace audio {
namespace {

using testing::Tone;

// The channel count goes along with the samples because it is needed to turn an index into a
// frame.
struct Decoded {
  std::vector<float> samples;  // interleaved
  std::uint64_t channels = 0;
};

// Reads from the probe's present position to the end, so after a seek it returns the rest of the
// stream. A block has three outcomes: an error, samples, or an empty optional at the end. An error
// is recorded and ends the loop, so a lasting one cannot keep it running.
Decoded decode_all(ProbeResult& probe) {
  Decoded d;
  d.channels = probe.channels();
  for (;;) {
    auto block = decode_next_block(probe);
    EXPECT_TRUE(block.has_value()) << (block ? "" : block.error().text());
    if (!block || !*block) break;
    d.samples.insert(d.samples.end(), (*block)->begin(), (*block)->end());
  }
  return d;
}

// How many frames `samples` (channel 0 of interleaved frames) lie behind the tone when it is taken
// to start at source frame `expected_frame`: the lag in -range..range that fits best, judged on
// frames skip..skip+count (past the transient a lossy decoder shows after a seek).
int best_lag(const Decoded& d, const Tone& tone, std::int64_t expected_frame, int range, std::size_t skip = 0,
             std::size_t count = 1024) {
  const std::size_t frames = d.samples.size() / d.channels;
  if (frames < skip + count) {
    ADD_FAILURE() << "only " << frames << " frames";
    // Far beyond any tolerance, so the caller's own check fails too.
    return 99999;
  }
  int best = 0;
  double best_error = 1e30;
  // A 110 Hz tone at 44100 Hz repeats about every 401 frames. The callers search -150..150, less
  // than one period, so a shift by a whole cycle cannot pass for a good fit.
  for (int lag = -range; lag <= range; ++lag) {
    double error = 0;
    for (std::size_t i = skip; i < skip + count; ++i) {
      const double diff =
          d.samples[i * d.channels] - tone.at(expected_frame + static_cast<std::int64_t>(i) + lag);
      error += diff * diff;
    }
    if (error < best_error) {
      best_error = error;
      best = lag;
    }
  }
  return best;
}

// One row of the format test. The extension of `file` becomes the hint for the probe, and `format`
// is the start of the name the probe must report.
struct FormatCase {
  const char* name;
  const char* file;
  const char* ffmpeg_args;
  const char* format;
  // Chooses between comparing single samples and looking for the best lag, since a lossy codec
  // does not give back the exact values.
  bool lossless;
  // Of the stated and the decoded frame counts: an MP3's stated length includes the encoder's
  // delay and padding, which the decoder drops.
  double frame_tolerance;
  int lag_tolerance;  // frames after a seek
};

class DecodeFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormats, ProbesDecodesAndSeeksAccurately) {
  const FormatCase& c = GetParam();
  net::testing::TempDir dir;
  const Tone tone{110.0, 44100, 2, 3.0};
  std::vector<std::uint8_t> bytes = testing::make_tone_file(dir, c.file, tone, c.ffmpeg_args);
  ASSERT_FALSE(bytes.empty());

  // The extension includes its dot, which substr(1) removes: "tone.wav" gives the hint "wav".
  auto probe = probe_audio_stream(bytes, std::filesystem::path(c.file).extension().string().substr(1));
  ASSERT_TRUE(probe.has_value()) << probe.error().text();
  EXPECT_EQ(probe->format_name().find(c.format), 0u) << probe->format_name();
  EXPECT_EQ(probe->channels(), 2u);
  EXPECT_EQ(probe->sample_rate(), 44100u);
  const double want_frames = tone.seconds * tone.rate;
  ASSERT_TRUE(probe->frame_count().has_value());
  EXPECT_NEAR(static_cast<double>(*probe->frame_count()), want_frames, c.frame_tolerance);

  // The whole tone, from its first sample on.
  Decoded all = decode_all(*probe);
  EXPECT_NEAR(static_cast<double>(all.samples.size() / 2), want_frames, c.frame_tolerance);
  // The position counts frames, not samples, hence the division by the two channels.
  EXPECT_EQ(probe->frame_position(), all.samples.size() / 2);
  if (c.lossless) {
    // One step of 16-bit sound is 1 / 32768, about 3.1e-5, so 1e-4 allows for rounding but not for
    // a shifted frame where the tone is steep.
    for (std::size_t i = 0; i < 2000; ++i)
      ASSERT_NEAR(all.samples[2 * i], tone.at(static_cast<std::int64_t>(i)), 1e-4) << i;
  } else {
    EXPECT_LE(std::abs(best_lag(all, tone, 0, 150, 2048)), c.lag_tolerance);
  }

  // Accurate seeks: the first frame returned is the one asked for.
  for (const std::int64_t position_us : {1'000'000, 1'234'567, 2'500'000, 0}) {
    // decode_all left the probe at the end of the stream, so each of these seeks also has to go
    // backwards; the last one rewinds to the start.
    ASSERT_TRUE(seek_decoder(*probe, position_us).has_value()) << position_us;
    // The division rounds down: 1'234'567 us is 54444.4 frames in, so frame 54444 is expected.
    const std::int64_t frame = position_us * 44100 / 1'000'000;
    EXPECT_EQ(probe->frame_position(), static_cast<std::uint64_t>(frame));
    Decoded after = decode_all(*probe);
    if (c.lossless) {
      for (std::size_t i = 0; i < 500; ++i) {
        ASSERT_NEAR(after.samples[2 * i], tone.at(frame + static_cast<std::int64_t>(i)), 1e-4)
            << position_us << " " << i;
      }
    } else {
      EXPECT_LE(std::abs(best_lag(after, tone, frame, 150, 2048, 1024)), c.lag_tolerance) << position_us;
    }
    // The frames skipped and the frames decoded must add up to the whole tone; a tail lost after a
    // seek would show here.
    EXPECT_NEAR(static_cast<double>(frame + static_cast<std::int64_t>(after.samples.size() / 2)), want_frames,
                c.frame_tolerance)
        << position_us;
  }

  // At or past the stated end: the end of the stream at once.
  ASSERT_TRUE(seek_decoder(*probe, 10'000'000).has_value());
  auto end = decode_next_block(*probe);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

// The last argument names each test after its row, so the names have to differ, as wav and wav24
// do although both expect the same format.
INSTANTIATE_TEST_SUITE_P(
    Tones, DecodeFormats,
    ::testing::Values(FormatCase{"wav", "tone.wav", "-c:a pcm_s16le", "wav", true, 0, 0},
                      FormatCase{"wav24", "tone24.wav", "-c:a pcm_s24le", "wav", true, 0, 0},
                      FormatCase{"flac", "tone.flac", "-c:a flac", "flac", true, 0, 0},
                      FormatCase{"mp3", "tone.mp3", "-c:a libmp3lame -b:a 192k", "mp3", false, 2304, 2},
                      FormatCase{"ogg", "tone.ogg", "-c:a libvorbis -q:a 6", "ogg", false, 1, 2}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ProbeAudioStream, RefusesFilesNamingOtherFilesWithoutOpeningThem) {
  net::testing::TempDir dir;
  const Tone tone;
  testing::make_tone_file(dir, "other.wav", tone, "-c:a pcm_s16le");
  // The lists point to a file that really exists, so a probe that followed them would find
  // something to open.
  const std::string other = (dir / "other.wav").string();
  struct Case {
    const char* hint;
    std::string text;
  };
  const Case cases[] = {
      {"ffconcat", "ffconcat version 1.0\nfile '" + other + "'\n"},
      {"m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2.0,\n" + other + "\n#EXT-X-ENDLIST\n"},
      {"m3u", "#EXTM3U\n#EXTINF:2,tone\nfile://" + other + "\n"},
      {"pls", "[playlist]\nFile1=" + other + "\nNumberOfEntries=1\n"},
      {"txt", "file '" + other + "'\n"},
  };
  // The watch starts after other.wav has been written and read back, so those accesses are not
  // counted. Non-blocking mode matters for the last check: with no event queued, read() returns -1
  // at once where it would otherwise wait forever.
  const int watch_fd = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch_fd, 0);
  ASSERT_GE(inotify_add_watch(watch_fd, dir.path().c_str(), IN_OPEN | IN_ACCESS), 0);
  for (const Case& c : cases) {
    auto probe =
        probe_audio_stream(std::vector<std::uint8_t>(c.text.begin(), c.text.end()), std::string(c.hint));
    ASSERT_FALSE(probe.has_value()) << c.hint;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(probe.error().text().rfind("decode: probe: ", 0), 0u) << probe.error().text();
  }
  char events[4096];
  EXPECT_LT(read(watch_fd, events, sizeof events), 0) << "a probe opened a file in the folder";
  close(watch_fd);
}

// Each row states how its error must begin, which shows the stage that refused it: input that is
// not recognised fails in the probe, Opus in an Ogg file only at the codec, and a file without
// sound at the choice of a track.
TEST(ProbeAudioStream, Errors) {
  net::testing::TempDir dir;
  const Tone tone{440.0, 48000, 2, 0.5};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* hint;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "wav", "decode: probe: "});
  cases.push_back({"noise", std::vector<std::uint8_t>(3000, 0x5A), "mp3", "decode: probe: "});
  cases.push_back({"opus is not played", testing::make_tone_file(dir, "t.ogg", tone, "-c:a libopus"), "ogg",
                   "decode: codec: core (codec): unsupported audio codec"});
  // The bytes are filled in by the block below through cases.back(), so no other row may be added
  // between the two.
  cases.push_back({"a video-only mp4", {}, "mp4", "decode: no audio track"});
  {
    const std::string path = (dir / "v.mp4").string();
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=32x32:duration=0.2 "
        "-c:v mpeg4 '" +
        path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    cases.back().bytes = testing::read_bytes(path);
  }
  for (const Case& c : cases) {
    auto probe = probe_audio_stream(c.bytes, std::string(c.hint));
    ASSERT_FALSE(probe.has_value()) << c.what;
    EXPECT_EQ(probe.error().text().rfind(c.want, 0), 0u) << c.what << ": " << probe.error().text();
  }
}

TEST(ProbeAudioStream, ExtensionHintIsOnlyAHint) {
  net::testing::TempDir dir;
  const Tone tone{440.0, 22050, 1, 0.3};
  auto bytes = testing::make_tone_file(dir, "t.flac", tone, "-c:a flac");
  // The content decides: with a wrong hint or none at all the file is still found to be FLAC.
  for (const std::optional<std::string>& hint :
       {std::optional<std::string>("mp3"), std::optional<std::string>()}) {
    auto probe = probe_audio_stream(bytes, hint);
    ASSERT_TRUE(probe.has_value()) << probe.error().text();
    EXPECT_EQ(probe->format_name(), "flac");
    EXPECT_EQ(probe->channels(), 1u);
    // 22050 * 0.3 = 6615 frames, stated exactly.
    EXPECT_EQ(probe->frame_count(), 6615u);
  }
}

TEST(ProbeAudioStream, TruncatedFileDecodesWhatIsThere) {
  net::testing::TempDir dir;
  const Tone tone{440.0, 44100, 2, 1.0};
  auto bytes = testing::make_tone_file(dir, "t.mp3", tone, "-c:a libmp3lame");
  bytes.resize(bytes.size() / 2);
  auto probe = probe_audio_stream(bytes, std::string("mp3"));
  ASSERT_TRUE(probe.has_value()) << probe.error().text();
  std::size_t frames = 0;
  // Errors are skipped here and do not end the loop, so the guard is what stops it should every
  // call fail.
  for (int guard = 0; guard < 10000; ++guard) {
    auto block = decode_next_block(*probe);
    if (!block) continue;  // a damaged last packet is an error for that block only
    if (!*block) break;
    frames += (*block)->size() / 2;
  }
  // Half of the file holds roughly half of the 44100 frames; the wide bounds ask only that a good
  // part, but not all, was decoded.
  EXPECT_GT(frames, 10000u);
  EXPECT_LT(frames, 44100u);
}

// With no channels given, the order decides: an unspecified layout counts as stereo, while a
// native one with an empty mask counts as 0.
TEST(CountLayoutChannels, Descriptions) {
  AVChannelLayout unknown{};
  unknown.order = AV_CHANNEL_ORDER_UNSPEC;
  unknown.nb_channels = 0;
  EXPECT_EQ(count_layout_channels(unknown), 2u);  // no description at all
  AVChannelLayout discrete{};
  discrete.order = AV_CHANNEL_ORDER_UNSPEC;
  discrete.nb_channels = 5;
  EXPECT_EQ(count_layout_channels(discrete), 5u);
  AVChannelLayout empty{};
  empty.order = AV_CHANNEL_ORDER_NATIVE;
  empty.u.mask = 0;
  EXPECT_EQ(count_layout_channels(empty), 0u);  // the probe raises it to 1
  AVChannelLayout surround = AV_CHANNEL_LAYOUT_5POINT1;
  EXPECT_EQ(count_layout_channels(surround), 6u);
  // A full ambisonic layout of order n has (n + 1) squared channels, so order 2 has 9.
  AVChannelLayout ambisonic{};
  ambisonic.order = AV_CHANNEL_ORDER_AMBISONIC;
  ambisonic.nb_channels = 9;  // second order
  EXPECT_EQ(count_layout_channels(ambisonic), 9u);
}

}  // namespace
}  // namespace audio
