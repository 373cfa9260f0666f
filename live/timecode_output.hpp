// The Art-Net timecode output of show control: the show position, shifted by the start offset,
// sent as one ArtTimeCode a frame to one target (Art-Net's broadcast 255.255.255.255 unless the
// settings name another), by an Art-Net sender held in the runtime's timecode-out slot.
//
// State: ShowCtlRuntime's timecode settings (under timecode_settings_mutex) and its timecode-out
// slot (under timecode_out_mutex); the two locks are taken one after the other, never together.
// The status (`lf://showctl`) is published with no lock held.
//
// Thread safety: start_timecode_output may run on any thread or task; the sender's timecode task
// runs on the runtime's task runtime and reaches the core only through the host.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "live/artnet_sender.hpp"
#include "live/showctl_error.hpp"
#include "live/showctl_runtime.hpp"

namespace live {

// The desired output, as reported in the status's `timecode`.
using TimecodeOutConfig = TimecodeOutStatus;

// The running output: dropping it stops the sender (both its tasks end at their next turn).
struct TimecodeOutputRunning {
  explicit TimecodeOutputRunning(ArtNetSender s) : sender(std::move(s)) {}
  ~TimecodeOutputRunning() { sender.stop(); }
  TimecodeOutputRunning(const TimecodeOutputRunning&) = delete;
  TimecodeOutputRunning& operator=(const TimecodeOutputRunning&) = delete;
  ArtNetSender sender;
};

// What the timecode task sends: none while the transport is stopped, else the transport position
// plus the offset (also while paused, so a paused show repeats its frame).
class ShowTimecodeSource final : public TimecodeTimeSource {
 public:
  ShowTimecodeSource(std::shared_ptr<GigHost> host, std::int64_t offset_us)
      : host_(std::move(host)), offset_us_(offset_us) {}
  std::optional<std::int64_t> timecode_position_us() override;

 private:
  const std::shared_ptr<GigHost> host_;
  const std::int64_t offset_us_;
};

// Makes the output match `config`:
// - the same configuration in the same state (sender running when enabled, none when disabled)
//   returns at once, without a status event;
// - disabling stops the running sender, stores the configuration and succeeds, whatever its fps;
// - enabling checks the fps ("unsupported timecode fps <fps> (24, 25, 29.97, 30)", kind other) and
//   the target (an IP with an optional port, 6454 by default; "bad IP <text>") before anything
//   changes, then replaces the sender. When the new sender cannot be opened the old one is already
//   stopped: the status is published showing the output off, the stored configuration keeps its
//   old value (so the next identical request tries again), and the socket error is returned
//   (kind network).
std::expected<void, LiveError> start_timecode_output(ShowCtlRuntime& runtime,
                                                     const TimecodeOutConfig& config);

}  // namespace live
