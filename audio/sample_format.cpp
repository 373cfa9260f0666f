/*
 * Maps each sample format to the short name used in messages; the views point at string literals,
 * so they never expire.
 */
#include "audio/sample_format.hpp"

namespace audio {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8:
      return "i8";
    case SampleFormat::i16:
      return "i16";
    case SampleFormat::i24:
      return "i24";
    case SampleFormat::i32:
      return "i32";
    case SampleFormat::i64:
      return "i64";
    case SampleFormat::u8:
      return "u8";
    case SampleFormat::u16:
      return "u16";
    case SampleFormat::u24:
      return "u24";
    case SampleFormat::u32:
      return "u32";
    case SampleFormat::u64:
      return "u64";
    case SampleFormat::f32:
      return "f32";
    case SampleFormat::f64:
      return "f64";
  }
  // Reached only by a value outside the enum. Leaving out a default lets compilers warn about a
  // format without a case.
  return "?";
}

}  // namespace audio
