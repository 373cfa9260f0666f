/*
 * Decodes OSC datagrams into flat lists of messages and encodes messages back into datagrams, with
 * liblo handling the single messages. On the way in, walk_osc_packet runs walk_into, which steps
 * through bundle elements recursively and gives each plain message to decode_message; the first
 * failure ends the walk and the partial list is thrown away. On the way out, both encoders build
 * liblo objects through to_lo, ask liblo for the length and serialise into a buffer of that size.
 * The functions share no state.
 */
#include "live/osc_codec.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#include <lo/lo.h>

#include "base/overloaded.hpp"

namespace live {
namespace {

// The length is given explicitly so that the closing NUL counts; built from the bare literal, the
// view would end after 7 bytes.
constexpr std::string_view kBundleHead{"#bundle\0", 8};

struct MessageFree {
  void operator()(lo_message m) const { lo_message_free(m); }
};
using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageFree>;

// Frees the messages inside the bundle along with it, since encode_osc_bundle keeps no owner of
// its own for the messages it adds.
struct BundleFree {
  void operator()(lo_bundle b) const { lo_bundle_free_recursive(b); }
};
using BundlePtr = std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleFree>;

// Needs at least 4 bytes, which walk_into checks first. The bytes 00 00 01 10 give 256 + 16 = 272.
// Each byte is widened before its shift, as a top byte of 0x80 or more would not fit a signed int.
std::uint32_t load_be32(std::span<const std::uint8_t> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

template <class T>
T arg_value(const void* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Appends the message to `messages`; false (and nothing appended) when it does not decode.
bool decode_message(std::span<const std::uint8_t> bytes, std::vector<OscMessage>& messages) {
  if (bytes.empty() || bytes[0] != '/') return false;
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  // The address has to end inside the buffer, because it is copied below from the start up to this
  // NUL.
  const auto* nul = static_cast<const char*>(std::memchr(begin, 0, bytes.size()));
  if (nul == nullptr) return false;
  int result = 0;
  // liblo reads the buffer only; its signature is not const.
  MessagePtr m(lo_message_deserialise(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &result));
  if (!m || result != 0) return false;
  // Appended only once every check has passed, which keeps the list unchanged on false. The
  // reference stays good because nothing else is appended before the return.
  OscMessage& out = messages.emplace_back();
  out.address.assign(begin, nul);
  const int argc = lo_message_get_argc(m.get());
  const char* types = lo_message_get_types(m.get());
  lo_arg** argv = lo_message_get_argv(m.get());
  out.args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    const char tag = types[i];
    // liblo's argument pointers point into the message at 4-byte steps, so an 8-byte value may
    // sit off its alignment: every value is copied out byte-wise, never read through lo_arg.
    const void* a = argv[i];
    switch (tag) {
      case LO_INT32:
        out.args.emplace_back(arg_value<std::int32_t>(a));
        break;
      case LO_INT64:
        out.args.emplace_back(arg_value<std::int64_t>(a));
        break;
      case LO_FLOAT:
        out.args.emplace_back(arg_value<float>(a));
        break;
      case LO_DOUBLE:
        out.args.emplace_back(arg_value<double>(a));
        break;
      case LO_STRING:
      case LO_SYMBOL:
        out.args.emplace_back(std::string(static_cast<const char*>(a)));
        break;
      case LO_TRUE:
        out.args.emplace_back(true);
        break;
      case LO_FALSE:
        out.args.emplace_back(false);
        break;
      default:
        // Other kinds, such as blobs, keep only their tag but still take a place, so the arguments
        // after them keep their index.
        out.args.emplace_back(OscOtherArg{tag});
        break;
    }
  }
  return true;
}

// Appends the messages of a packet or bundle element. On false, `out` may still hold messages from
// earlier elements, so the outermost caller must discard it.
bool walk_into(std::span<const std::uint8_t> packet, std::vector<OscMessage>& out) {
  if (packet.size() < kBundleHead.size() ||
      std::memcmp(packet.data(), kBundleHead.data(), kBundleHead.size()) != 0) {
    return decode_message(packet, out);
  }
  // "#bundle\0", an 8-byte time tag, then elements of a 4-byte big-endian size and that many bytes.
  if (packet.size() < 16) return false;
  std::span<const std::uint8_t> rest = packet.subspan(16);
  while (!rest.empty()) {
    if (rest.size() < 4) return false;
    const std::uint32_t size = load_be32(rest);
    // `rest` holds at least 4 bytes here, so the subtraction cannot wrap. With 16 bytes left, a
    // size of 12 just fits and ends the loop, while 16 would reach past the end and fails the
    // whole packet.
    if (size == 0 || size % 4 != 0 || size > rest.size() - 4) return false;
    if (!walk_into(rest.subspan(4, size), out)) return false;
    rest = rest.subspan(4 + size);
  }
  return true;
}

// The caller takes ownership of the result. An OscOtherArg carries no value, so it goes out as nil
// and merely holds its position.
lo_message to_lo(const OscMessage& message) {
  lo_message m = lo_message_new();
  for (const auto& arg : message.args) {
    std::visit(base::Overloaded{
                   [&](std::int32_t v) { lo_message_add_int32(m, v); },
                   [&](std::int64_t v) { lo_message_add_int64(m, v); },
                   [&](float v) { lo_message_add_float(m, v); },
                   [&](double v) { lo_message_add_double(m, v); },
                   [&](const std::string& v) { lo_message_add_string(m, v.c_str()); },
                   [&](bool v) { v ? lo_message_add_true(m) : lo_message_add_false(m); },
                   [&](const OscOtherArg&) { lo_message_add_nil(m); },
               },
               arg);
  }
  return m;
}

}  // namespace

std::optional<std::vector<OscMessage>> walk_osc_packet(std::span<const std::uint8_t> packet) {
  std::vector<OscMessage> out;
  // The smallest bundle element (its size and a message of a one-letter address) takes 12 bytes.
  const bool bundle = packet.size() >= kBundleHead.size() &&
                      std::memcmp(packet.data(), kBundleHead.data(), kBundleHead.size()) == 0;
  out.reserve(bundle ? packet.size() / 12 : 1);
  if (!walk_into(packet, out)) return std::nullopt;
  return out;
}

std::vector<std::uint8_t> encode_osc_message(const OscMessage& message) {
  MessagePtr m(to_lo(message));
  std::vector<std::uint8_t> out(lo_message_length(m.get(), message.address.c_str()));
  std::size_t size = out.size();
  lo_message_serialise(m.get(), message.address.c_str(), out.data(), &size);
  out.resize(size);
  return out;
}

// An empty span still gives a bundle: the 8-byte head and the 8-byte time tag.
std::vector<std::uint8_t> encode_osc_bundle(std::span<const OscMessage> messages) {
  BundlePtr b(lo_bundle_new(LO_TT_IMMEDIATE));
  for (const auto& message : messages) {
    lo_message m = to_lo(message);
    // The bundle takes its own reference; the recursive free drops both.
    lo_bundle_add_message(b.get(), message.address.c_str(), m);
  }
  std::vector<std::uint8_t> out(lo_bundle_length(b.get()));
  std::size_t size = out.size();
  lo_bundle_serialise(b.get(), out.data(), &size);
  out.resize(size);
  return out;
}

}  // namespace live
