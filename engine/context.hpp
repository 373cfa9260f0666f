// The clip context that the frame renderer hands to every effect: which clip is drawn, at which
// times, with which optional inputs. Valid for the duration of one effect call.
#pragma once

#include <stdint.h>

#include "engine/blob.hpp"
#include "engine/lf_engine.h"

struct ClipContext {
  const lf_show* show;      // the opened show
  ClipRecord clip;          // the clip being drawn
  int64_t t;                // clip-local time in microseconds: t_us - start_ms * 1000
  int64_t duration;         // clip duration T in microseconds: (end_ms - start_ms) * 1000
  int64_t show_us;          // absolute show time in microseconds
  const lf_inputs* inputs;  // null when no input record is given or its angle is not valid
};
