#include "live/showctl_settings.hpp"

namespace live {

records::Record describe_record(records::Tag<OscConfig>) {
  using R = OscConfig;
  static constexpr records::Field kFields[] = {
      records::field<&R::enabled>("enabled"),
      records::field<&R::port>("port"),
      records::field<&R::feedback>("feedback"),
  };
  return {"OscConfig", kFields};
}

records::Record describe_record(records::Tag<ShowCtlSettings>) {
  using R = ShowCtlSettings;
  static constexpr records::Field kFields[] = {
      records::field<&R::timecode_out>("timecodeOut"),
      records::field<&R::timecode_target>("timecodeTarget"),
      records::field<&R::timecode_fps>("timecodeFps"),
      records::field<&R::timecode_offset_ms>("timecodeOffsetMs"),
      records::field<&R::chase>("chase"),
      records::field<&R::chase_port>("chasePort"),
      records::field<&R::chase_freewheel_ms>("chaseFreewheelMs"),
      records::field<&R::chase_on_loss>("chaseOnLoss"),
      records::field<&R::osc>("osc"),
      records::field<&R::dmx>("dmx"),
      records::field<&R::dmx_host>("dmxHost"),
  };
  return {"ShowCtlSettings", kFields};
}

}  // namespace live
