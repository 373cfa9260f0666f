// Sample formats of decoded audio and of output devices, with the names the program shows in its
// messages ("i16", "f32", ...). Plain values; no state.
#pragma once

#include <string_view>

namespace audio {

enum class SampleFormat { i8, i16, i24, i32, i64, u8, u16, u24, u32, u64, f32, f64 };

// The format's name as it appears in messages: "i8" ... "f64".
std::string_view sample_format_name(SampleFormat format);

}  // namespace audio
