/*
 * Creates the shared show-control record and reports its state. A status is built by copying the
 * slots under their mutexes into a plain ShowCtlStatus, working out the current timecode from the
 * host's transport, and turning the result into JSON through the field tables. Several locks stay
 * held together until the status is complete, so their order matters.
 */
#include "live/showctl_runtime.hpp"

#include <nlohmann/json.hpp>

#include "live/showctl_timecode.hpp"

namespace live {

records::Record describe_record(records::Tag<TimecodeOutStatus>) {
  using R = TimecodeOutStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::enabled>("enabled"),
      records::field<&R::target>("target"),
      records::field<&R::fps>("fps"),
      records::field<&R::start_offset_ms>("startOffsetMs"),
  };
  return {"TimecodeOutStatus", kFields};
}

records::Record describe_record(records::Tag<ShowCtlStatus>) {
  using R = ShowCtlStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::timecode>("timecode"),
      records::field<&R::timecode_running>("timecodeRunning"),
      records::field<&R::timecode_now>("timecodeNow"),
      records::field<&R::dmx_available>("dmxAvailable"),
      records::field<&R::dmx_running>("dmxRunning"),
      records::field<&R::dmx_armed>("dmxArmed"),
      records::field<&R::dmx_safe_latched>("dmxSafeLatched"),
      records::field<&R::dmx_channels>("dmxChannels"),
      records::field<&R::dmx_output>("dmxOutput"),
      records::field<&R::dmx_error>("dmxError"),
      records::field<&R::osc>("osc"),
      records::field<&R::osc_running>("oscRunning"),
      records::field<&R::osc_port>("oscPort"),
      records::field<&R::osc_subscribers>("oscSubscribers"),
      records::field<&R::osc_error>("oscError"),
  };
  return {"ShowCtlStatus", kFields};
}

std::shared_ptr<ShowCtlRuntime> new_show_control(std::shared_ptr<GigHost> host, net::Ipv4Address bind_address,
                                                 runtime::Runtime* tasks, runtime::TimerClock* clock) {
  auto rt = std::make_shared<ShowCtlRuntime>(std::move(host), bind_address);
  rt->tasks = tasks;
  // The clock leaves here non-null, while tasks stays null when the caller passes none.
  rt->clock = clock != nullptr ? clock : &runtime::system_timer_clock();
  return rt;
}

ShowCtlStatus showctl_status_snapshot(ShowCtlRuntime& rt) {
  ShowCtlStatus st;
  std::optional<DmxConfig> dmx;
  {
    // This one copy serves the DMX setup fields below, so availability, channel count and output
    // agree even if the setup is replaced meanwhile.
    std::lock_guard lock(rt.dmx_config_mutex);
    dmx = rt.dmx_config;
  }
  // Held until return, so the port and subscribers read further down belong to the same run as
  // osc_running. The host's transport_snapshot is called under it too and must not take this
  // mutex.
  std::unique_lock running(rt.osc_running_mutex);
  {
    std::lock_guard lock(rt.timecode_settings_mutex);
    st.timecode = rt.timecode_settings;
  }
  const TransportSnapshot transport = rt.host->transport_snapshot();
  if (transport.state != TransportState::stopped) {
    if (auto tc = timecode_at_show_time(transport.position_us, st.timecode.start_offset_ms, st.timecode.fps))
      st.timecode_now = std::move(tc->text);
  }
  // These slots are read together under their locks; the two atomic DMX flags are outside them and
  // may change between their loads.
  std::unique_lock timecode_out(rt.timecode_out_mutex);
  std::unique_lock dmx_output(rt.dmx_output_mutex);
  std::unique_lock dmx_error(rt.dmx_error_mutex);
  std::unique_lock osc_config(rt.osc_config_mutex);
  st.timecode_running = rt.timecode_out != nullptr;
  st.dmx_available = dmx && !dmx->fixtures.empty();
  st.dmx_running = rt.dmx_output != nullptr;
  st.dmx_armed = rt.armed.load();
  st.dmx_safe_latched = rt.safe_latched.load();
  st.dmx_channels = dmx ? dmx_channel_count(*dmx) : 0;
  if (dmx) st.dmx_output = dmx->output;
  st.dmx_error = rt.dmx_error;
  st.osc = rt.osc_config;
  st.osc_running = rt.osc_running.has_value();
  // A filled slot must carry a subscriber list, as the pointer is followed directly. With no
  // server running, the port stays none and the list empty.
  if (rt.osc_running) {
    st.osc_port = rt.osc_running->port;
    std::lock_guard lock(rt.osc_running->subscribers->mutex);
    for (const auto& a : rt.osc_running->subscribers->list) st.osc_subscribers.push_back(a.to_string());
  }
  {
    std::lock_guard lock(rt.osc_error_mutex);
    st.osc_error = rt.osc_error;
  }
  return st;
}

void emit_showctl_status(ShowCtlRuntime& rt) {
  // The snapshot releases its locks on return, so emit runs with none of them held.
  const ShowCtlStatus st = showctl_status_snapshot(rt);
  rt.host->emit("lf://showctl", records::to_value(st));
}

}  // namespace live
