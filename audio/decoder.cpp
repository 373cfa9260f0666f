/*
 * Opens an audio file held in memory with FFmpeg, decodes its best audio stream into interleaved
 * f32 blocks and seeks in it to a given source frame. probe_audio_stream builds one Impl that owns
 * the bytes, demuxer and decoder; decode_next_block and seek_decoder both work on it through
 * next_frame. A seek leaves its first decoded frame waiting and a number of frames to skip, and
 * the following decode calls use up both. End of stream is remembered until the next seek.
 */
#include "audio/decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "audio/convert.hpp"
#include "audio/decoder_internal.hpp"

namespace audio {
namespace {

// Containers the program plays. No playlist, concat or image-sequence demuxer is among them, so no
// file can make the demuxer open another one; the I/O callbacks below refuse it all the same.
constexpr const char* kFormatWhitelist = "mp3,aac,flac,ogg,wav,mov";
// FFmpeg matches this list against decoder names, so a codec with several decoders needs each of
// them listed. It goes to the demuxer too, which may open decoders of its own while it examines
// the streams.
constexpr const char* kCodecWhitelist =
    "mp3float,mp3,aac,aac_fixed,flac,vorbis,pcm_u8,pcm_s8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,"
    "pcm_s32be,pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be";
// Checked by codec id before a decoder is looked up. A newly supported codec has to be added both
// here and to the name list above.
constexpr std::array kCodecs = {
    AV_CODEC_ID_MP3,       AV_CODEC_ID_AAC,       AV_CODEC_ID_FLAC,      AV_CODEC_ID_VORBIS,
    AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S8,    AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE,
    AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE,
    AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE};
constexpr int kIoBufferSize = 4096;
// Half a second, the distance by which a seek in a lossy stream aims ahead of its target.
constexpr std::int64_t kSeekMarginUs = 500'000;

std::string av_error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

// The position never exceeds the size of bytes: reads advance by what is left at most and seeks
// refuse a target outside the data. The I/O context keeps a pointer to this object, so it must not
// move while that context exists.
struct MemorySource {
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
};

int read_memory(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<MemorySource*>(opaque);
  const std::size_t left = source->bytes.size() - source->position;
  const std::size_t n = std::min(left, static_cast<std::size_t>(std::max(size, 0)));
  // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, source->bytes.data() + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<MemorySource*>(opaque);
  const auto size = static_cast<std::int64_t>(source->bytes.size());
  std::int64_t target = 0;
  // AVSEEK_FORCE is a flag combined with the mode and has to be masked off before the comparison.
  // AVSEEK_SIZE asks for the total size and must leave the position alone.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = static_cast<std::int64_t>(source->position) + offset;
      break;
    case SEEK_END:
      target = size + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // A target equal to the size is allowed; the next read then reports the end.
  if (target < 0 || target > size) return AVERROR(EINVAL);
  source->position = static_cast<std::size_t>(target);
  return target;
}

// The demuxer may ask to open further files (a playlist entry, a reference in a movie): never.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Packed and planar variants give the same result, since the caller finds out the plane
// arrangement separately. Other formats, such as 64-bit integers, give none and make the block
// fail.
std::optional<DecodedFormat> decoded_format(int format) {
  switch (static_cast<AVSampleFormat>(format)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      return DecodedFormat::u8;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      return DecodedFormat::s16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      return DecodedFormat::s32;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      return DecodedFormat::f32;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      return DecodedFormat::f64;
    default:
      return std::nullopt;
  }
}

// The product is formed in 128 bits because a 64-bit timestamp times 1000000 can overflow. A
// result outside 64 bits becomes 0. The denominator must not be 0.
std::int64_t rescale_to_us(std::int64_t value, AVRational time_base) {
  const __int128 us = static_cast<__int128>(value) * time_base.num * 1'000'000 / time_base.den;
  if (us > std::numeric_limits<std::int64_t>::max() || us < std::numeric_limits<std::int64_t>::min())
    return 0;
  return static_cast<std::int64_t>(us);
}

}  // namespace

// For a native layout the mask decides, one bit per speaker, so mask 0x3F gives 6. The result can
// be 0 for an empty mask, which is why callers raise it to at least 1.
std::uint64_t count_layout_channels(const AVChannelLayout& layout) {
  switch (layout.order) {
    case AV_CHANNEL_ORDER_UNSPEC:
      // FFmpeg's "unknown": no channel description at all counts as stereo.
      return layout.nb_channels > 0 ? static_cast<std::uint64_t>(layout.nb_channels) : 2;
    case AV_CHANNEL_ORDER_NATIVE:
      return static_cast<std::uint64_t>(__builtin_popcountll(layout.u.mask));
    case AV_CHANNEL_ORDER_CUSTOM:
    case AV_CHANNEL_ORDER_AMBISONIC:
      return static_cast<std::uint64_t>(std::max(layout.nb_channels, 0));
  }
  return 2;
}

// Lives on the heap so that moving a ProbeResult leaves the address of `source` unchanged for the
// I/O context. start_pts counts in time_base units, whereas frame_count, frames_to_skip and
// frame_position count source frames. `samples` backs the span handed to the caller, and `rebuilt`
// is the scratch buffer for changing its channel count.
struct ProbeResult::Impl {
  MemorySource source;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  AVRational time_base{0, 1};
  std::int64_t start_pts = 0;

  std::optional<std::uint64_t> frame_count;
  std::vector<float> samples;
  std::vector<float> rebuilt;
  std::uint64_t channels = 2;
  std::uint64_t frames_to_skip = 0;
  std::uint64_t frame_position = 0;
  std::uint32_t sample_rate = 0;
  bool end_of_stream = false;
  bool draining = false;       // the demuxer is at its end; the decoder gives out what it holds
  bool frame_waiting = false;  // `frame` holds a decoded frame not yet returned

  // Also runs for a half-finished probe, so each pointer may still be null. The demuxer is closed
  // before the I/O context it reads through. The buffer is freed by way of io->buffer because
  // FFmpeg may have replaced the one allocated by the probe.
  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    if (format) avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  // The next decoded frame of the track into `frame`: 1 with a frame, 0 at the end, or an error.
  std::expected<bool, PlayerError> next_frame();
};

ProbeResult::Impl& probe_impl(ProbeResult& probe) {
  return *probe.impl_;
}

// The special members are defined here because Impl is incomplete in the header. A moved-from
// ProbeResult has no Impl, so its accessors must not be called.
ProbeResult::ProbeResult(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProbeResult::ProbeResult(ProbeResult&&) noexcept = default;
ProbeResult& ProbeResult::operator=(ProbeResult&&) noexcept = default;
ProbeResult::~ProbeResult() = default;

std::optional<std::uint64_t> ProbeResult::frame_count() const {
  return impl_->frame_count;
}
std::uint64_t ProbeResult::channels() const {
  return impl_->channels;
}
std::uint32_t ProbeResult::sample_rate() const {
  return impl_->sample_rate;
}
// 0 when the stream gave no usable time base, as the initial 0/1 is then kept.
std::uint32_t ProbeResult::time_base_num() const {
  return static_cast<std::uint32_t>(impl_->time_base.num);
}
std::uint32_t ProbeResult::time_base_den() const {
  return static_cast<std::uint32_t>(impl_->time_base.den);
}
std::uint32_t ProbeResult::track_id() const {
  return static_cast<std::uint32_t>(impl_->stream_index);
}
std::uint64_t ProbeResult::frame_position() const {
  return impl_->frame_position;
}
std::uint64_t ProbeResult::frames_to_skip() const {
  return impl_->frames_to_skip;
}
std::string ProbeResult::format_name() const {
  return impl_->format->iformat->name;
}
std::string ProbeResult::codec_name() const {
  return impl_->decoder->codec->name;
}

// Each early return destroys the partly built Impl, which releases what it has taken over so far.
// The order matters: the I/O context must exist before the demuxer opens, and the stream
// parameters must be known before the decoder is set up.
std::expected<ProbeResult, PlayerError> probe_audio_stream(std::vector<std::uint8_t> bytes,
                                                           std::optional<std::string> extension_hint) {
  auto impl = std::make_unique<ProbeResult::Impl>();
  impl->source.bytes = std::move(bytes);
  auto* io_buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!io_buffer) return std::unexpected(PlayerError::decode("probe: " + av_error_text(AVERROR(ENOMEM))));
  impl->io =
      avio_alloc_context(io_buffer, kIoBufferSize, 0, &impl->source, read_memory, nullptr, seek_memory);
  if (!impl->io) {
    // Without a context nobody else owns the buffer yet, so it is freed by hand.
    av_free(io_buffer);
    return std::unexpected(PlayerError::decode("probe: " + av_error_text(AVERROR(ENOMEM))));
  }
  AVFormatContext* format = avformat_alloc_context();
  if (!format) return std::unexpected(PlayerError::decode("probe: " + av_error_text(AVERROR(ENOMEM))));
  format->pb = impl->io;
  // Marks the I/O context as the caller's, so closing the demuxer leaves it for the Impl
  // destructor.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = refuse_open;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
  av_dict_set(&options, "codec_whitelist", kCodecWhitelist, 0);
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  // The name only carries the extension hint into the probe's scoring; nothing is opened by it.
  const std::string url = extension_hint ? "audio." + *extension_hint : "audio";
  // A failed open frees the format context itself. It is therefore handed to the Impl only after
  // success, or it would be freed twice.
  const int opened = avformat_open_input(&format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return std::unexpected(PlayerError::decode("probe: " + av_error_text(opened)));
  impl->format = format;
  if (const int found = avformat_find_stream_info(format, nullptr); found < 0) {
    return std::unexpected(PlayerError::decode("probe: " + av_error_text(found)));
  }

  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return std::unexpected(PlayerError::decode("no audio track"));
  AVStream* stream = format->streams[index];
  const AVCodecParameters* params = stream->codecpar;
  if (params->codec_type != AVMEDIA_TYPE_AUDIO)
    return std::unexpected(PlayerError::decode("no audio codec parameters"));
  impl->stream_index = index;
  impl->channels = std::max<std::uint64_t>(count_layout_channels(params->ch_layout), 1);
  if (params->sample_rate <= 0) return std::unexpected(PlayerError::decode("unknown sample rate"));
  impl->sample_rate = static_cast<std::uint32_t>(params->sample_rate);
  if (stream->time_base.num > 0 && stream->time_base.den > 0) impl->time_base = stream->time_base;
  impl->start_pts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

  // A duration guessed from the bit rate is not used, because seek_decoder treats frame_count as
  // the real end of the track. Both conversions round down: 100000 ticks of 1/44100 s become
  // 2267573 us and then 99999 frames.
  if (impl->time_base.num > 0 && stream->duration != AV_NOPTS_VALUE &&
      format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    const std::int64_t us = std::max<std::int64_t>(rescale_to_us(stream->duration, impl->time_base), 0);
    impl->frame_count = static_cast<std::uint64_t>(static_cast<__int128>(us) * impl->sample_rate / 1'000'000);
  }

  if (std::find(kCodecs.begin(), kCodecs.end(), params->codec_id) == kCodecs.end()) {
    return std::unexpected(PlayerError::decode("codec: core (codec): unsupported audio codec"));
  }
  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  if (!codec) return std::unexpected(PlayerError::decode("codec: core (codec): unsupported audio codec"));
  impl->decoder = avcodec_alloc_context3(codec);
  if (!impl->decoder) return std::unexpected(PlayerError::decode("codec: " + av_error_text(AVERROR(ENOMEM))));
  if (const int copied = avcodec_parameters_to_context(impl->decoder, params); copied < 0) {
    return std::unexpected(PlayerError::decode("codec: " + av_error_text(copied)));
  }
  // Lets the decoder interpret packet timestamps, which stay in the stream's units.
  impl->decoder->pkt_timebase = stream->time_base;
  AVDictionary* codec_options = nullptr;
  av_dict_set(&codec_options, "codec_whitelist", kCodecWhitelist, 0);
  const int codec_opened = avcodec_open2(impl->decoder, codec, &codec_options);
  av_dict_free(&codec_options);
  if (codec_opened < 0) return std::unexpected(PlayerError::decode("codec: " + av_error_text(codec_opened)));
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (!impl->packet || !impl->frame)
    return std::unexpected(PlayerError::decode("codec: " + av_error_text(AVERROR(ENOMEM))));
  return ProbeResult(std::move(impl));
}

// Asks the decoder for output first and reads another packet only when it wants input, since one
// packet may yield several frames or none. Undecodable packets are logged and passed over, so a
// damaged spot does not end playback; other errors are returned.
std::expected<bool, PlayerError> ProbeResult::Impl::next_frame() {
  for (;;) {
    const int received = avcodec_receive_frame(decoder, frame);
    if (received == 0) return true;
    if (received == AVERROR_EOF) return false;
    if (received == AVERROR_INVALIDDATA) {
      spdlog::debug("skipping undecodable packet: {}", av_error_text(received));
      continue;
    }
    if (received != AVERROR(EAGAIN))
      return std::unexpected(PlayerError::decode("decode: " + av_error_text(received)));
    // The decoder wants more input but the demuxer has none left, so this is the end.
    if (draining) return false;

    const int read = av_read_frame(format, packet);
    if (read == AVERROR_EOF) {
      draining = true;
      // A null packet tells the decoder to give out the frames it still holds. The loop then
      // continues until it reports its own end.
      avcodec_send_packet(decoder, nullptr);
      continue;
    }
    if (read < 0) return std::unexpected(PlayerError::decode("demux: " + av_error_text(read)));
    // Packets of other streams, such as embedded cover art, are released and passed over.
    if (packet->stream_index != stream_index) {
      av_packet_unref(packet);
      continue;
    }
    const int sent = avcodec_send_packet(decoder, packet);
    // The decoder keeps its own reference to what it needs, so the packet can be released whatever
    // the outcome and reused for the next read.
    av_packet_unref(packet);
    if (sent == AVERROR_INVALIDDATA) {
      spdlog::debug("skipping undecodable packet: {}", av_error_text(sent));
      continue;
    }
    if (sent < 0 && sent != AVERROR(EAGAIN))
      return std::unexpected(PlayerError::decode("decode: " + av_error_text(sent)));
  }
}

// Loops until it has at least one frame to return, so a returned span is never empty. The span
// points into d.samples, which the next decoded block overwrites.
std::expected<std::optional<std::span<const float>>, PlayerError> decode_next_block(ProbeResult& probe) {
  ProbeResult::Impl& d = probe_impl(probe);
  for (;;) {
    if (d.end_of_stream) return std::optional<std::span<const float>>();
    // After a seek the frame that showed where the demuxer landed is still waiting and has to be
    // returned first, or its audio would be lost.
    if (!d.frame_waiting) {
      auto got = d.next_frame();
      if (!got) return std::unexpected(got.error());
      if (!*got) {
        d.end_of_stream = true;
        return std::optional<std::span<const float>>();
      }
    }
    d.frame_waiting = false;
    AVFrame& f = *d.frame;
    const std::optional<DecodedFormat> format = decoded_format(f.format);
    if (!format) {
      const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(f.format));
      av_frame_unref(&f);
      return std::unexpected(
          PlayerError::decode(std::string("decode: unsupported sample format ") + (name ? name : "unknown")));
    }
    // Two counts are kept: c is what the layout describes, while buffer_channels is what the
    // sample data really holds and so governs how it is read.
    const std::uint64_t c = std::max<std::uint64_t>(count_layout_channels(f.ch_layout), 1);
    const auto frames = static_cast<std::size_t>(std::max(f.nb_samples, 0));
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f.format)) != 0;
    const auto buffer_channels = static_cast<std::size_t>(std::max(f.ch_layout.nb_channels, 1));
    // FFmpeg describes the buffer by its own channel count; the block keeps the source layout.
    std::array<const void*, AV_NUM_DATA_POINTERS> planes{};
    std::vector<const void*> many;
    std::span<const void* const> plane_span;
    // The fixed array has room for AV_NUM_DATA_POINTERS planes; a planar frame with more channels
    // needs the vector. extended_data is valid in both cases.
    if (planar && buffer_channels > AV_NUM_DATA_POINTERS) {
      many.assign(f.extended_data, f.extended_data + buffer_channels);
      plane_span = many;
    } else {
      for (std::size_t i = 0; i < (planar ? buffer_channels : 1); ++i) planes[i] = f.extended_data[i];
      plane_span = std::span<const void* const>(planes.data(), planar ? buffer_channels : 1);
    }
    convert_to_f32(DecodedBuffer{*format, buffer_channels, frames, planar, plane_span}, d.samples);
    // The planes point into the frame, so it may be released only after the conversion has copied
    // the samples.
    av_frame_unref(&f);

    const std::uint64_t s = d.channels;
    // Brings a frame whose channel count differs from the probed one back to d.channels, so the
    // block size per frame stays constant for the caller. A mono frame in a stereo track fills
    // both outputs from channel 0; a six-channel frame there keeps its first two.
    if (buffer_channels != s || c != buffer_channels) {
      // Output channel k takes decoded channel min(k, c - 1).
      const std::size_t have = buffer_channels;
      const std::size_t use = std::min<std::size_t>(static_cast<std::size_t>(c), have);
      d.rebuilt.assign(frames * s, 0.0f);
      for (std::size_t fr = 0; fr < frames; ++fr) {
        for (std::size_t k = 0; k < s; ++k)
          d.rebuilt[fr * s + k] = d.samples[fr * have + std::min(k, use - 1)];
      }
      d.samples.swap(d.rebuilt);
    }

    std::size_t available = frames;
    std::size_t first = 0;
    if (d.frames_to_skip > 0) {
      // With 1500 frames to skip and blocks of 1152, the first block is dropped whole and leaves
      // 348; the second starts at frame 348 and returns 804.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(available, d.frames_to_skip));
      d.frames_to_skip -= n;
      available -= n;
      first = n;
    }
    if (available == 0) continue;
    // Skipped frames are not counted, because the seek has already set the position to its target.
    d.frame_position += available;
    return std::optional<std::span<const float>>(
        std::span<const float>(d.samples).subspan(first * s, available * s));
  }
}

// Aims the demuxer at or before the target, decodes one frame to learn where it really landed, and
// turns the distance into frames_to_skip. The skipping itself happens in decode_next_block.
std::expected<void, PlayerError> seek_decoder(ProbeResult& probe, std::int64_t position_us) {
  ProbeResult::Impl& d = probe_impl(probe);
  const std::int64_t p = std::max<std::int64_t>(position_us, 0);
  const auto target_frame = static_cast<std::uint64_t>(static_cast<__int128>(p) * d.sample_rate / 1'000'000);
  d.end_of_stream = false;
  // A target at or past the stated end needs no demuxer work; the next decode call reports the
  // end. A later seek clears the flag again.
  if (d.frame_count && target_frame >= *d.frame_count) {
    d.end_of_stream = true;
    d.frame_position = target_frame;
    return {};
  }

  // Without a usable time base one tick is taken as one frame.
  const AVRational tb = d.time_base.num > 0 ? d.time_base : AVRational{1, static_cast<int>(d.sample_rate)};
  // The target in stream ticks, offset by the first timestamp: 1.5 s at 1/44100 is start_pts +
  // 66150.
  const std::int64_t asked = d.start_pts + av_rescale_q(p, AVRational{1, 1'000'000}, tb);
  // Lossy codecs land a little before the target: their first frames after a jump lack the
  // history they are built on (an MP3 bit reservoir), and FFmpeg labels the packets of an Ogg
  // stream's last page wrongly when a seek lands on it. The frames in between are dropped below.
  const bool lossy = d.decoder->codec_id == AV_CODEC_ID_MP3 || d.decoder->codec_id == AV_CODEC_ID_AAC ||
                     d.decoder->codec_id == AV_CODEC_ID_VORBIS;
  const std::int64_t margin = lossy ? av_rescale_q(kSeekMarginUs, AVRational{1, 1'000'000}, tb) : 0;
  // Passing `at` as both target and upper limit asks for a point no later than it, as surplus
  // frames can be dropped but missing ones cannot be recovered. Returns the timestamp reached, or
  // none when nothing could be decoded from there.
  auto land = [&](std::int64_t at) -> std::expected<std::optional<std::int64_t>, PlayerError> {
    const int sought =
        avformat_seek_file(d.format, d.stream_index, std::numeric_limits<std::int64_t>::min(), at, at, 0);
    // Discards frames and history from before the jump and takes the decoder out of its drained
    // state, so that it accepts packets again after the end was reached.
    avcodec_flush_buffers(d.decoder);
    d.draining = false;
    d.frame_waiting = false;
    if (sought < 0) return std::unexpected(PlayerError::decode("seek: " + av_error_text(sought)));
    // Where the demuxer landed is known from the first frame decoded after the seek.
    auto got = d.next_frame();
    if (!got) return std::unexpected(PlayerError::decode("seek: " + got.error().message));
    if (!*got) return std::optional<std::int64_t>();
    d.frame_waiting = true;
    // A frame without any timestamp is assumed to lie exactly at the target, so nothing is
    // skipped.
    const std::int64_t reached =
        d.frame->best_effort_timestamp != AV_NOPTS_VALUE ? d.frame->best_effort_timestamp : d.frame->pts;
    return std::optional<std::int64_t>(reached == AV_NOPTS_VALUE ? asked : reached);
  };

  auto landed = land(std::max(asked - margin, d.start_pts));
  // Retried only if the first attempt aimed beyond the start; otherwise the same seek would just
  // be repeated.
  if (landed && *landed && **landed > asked && asked - margin > d.start_pts) {
    // Past the target: the demuxer's answer cannot be trusted; decode from the start instead.
    landed = land(d.start_pts);
  }
  d.frames_to_skip = 0;
  // A failed move to the start counts as success with position 0, while for any other position the
  // error is returned.
  if (!landed) {
    if (position_us <= 0) {
      d.frame_position = 0;
      return {};
    }
    return std::unexpected(landed.error());
  }
  // Set to the target at once, although frames before it may still have to be dropped.
  d.frame_position = target_frame;
  if (!*landed) {
    d.end_of_stream = true;
    return {};
  }
  // Zero or negative when the frame begins at or after the target; nothing is skipped then.
  const __int128 diff = static_cast<__int128>(asked) - **landed;
  if (diff > 0) {
    const __int128 num = tb.num;
    const __int128 den = tb.den;
    // Adding half the denominator rounds to the nearest frame: 15 ticks of 1/1000 s at 44100 Hz
    // are 661.5 frames and give 662.
    d.frames_to_skip = static_cast<std::uint64_t>((diff * d.sample_rate * num + den / 2) / den);
  }
  return {};
}

}  // namespace audio
