/*
 * Splits URLs and request targets with Boost.URL and returns the parts as strings of their own,
 * since Boost's parse results are views into the parsed text. The link readers hand their text to
 * the parser unchanged and report a refusal. split_request_target and split_query first escape
 * what the grammar would refuse, "%" included, and decode once after the split, so escapes the
 * peer wrote survive for a separate decoding step such as decode_form_value.
 */
#include "net/url.hpp"

#include "base/hex.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_path.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>

namespace net {

namespace {

namespace urls = boost::urls;

std::string text_of(urls::string_view s) {
  return std::string(s.data(), s.size());
}

std::string invalid_url(std::string_view text) {
  return "invalid URL: " + std::string(text);
}

// The characters a received target or query keeps as they are before Boost.URL splits it; every
// other byte, "%" included, is escaped first. The split then cannot fail on what a peer sent, and
// decoding a part undoes exactly that escaping: it gives the part's bytes as received.
constexpr auto kTargetChars = urls::pchars + '/' + '?';

// Writes each byte outside `keep` as "%XX". Neither set passed here holds "%", so a received "%2F"
// becomes "%252F" and one decode gives "%2F" back.
template <class CharSet>
std::string escape_received(std::string_view bytes, const CharSet& keep) {
  return urls::encode(urls::string_view(bytes.data(), bytes.size()), keep);
}

}  // namespace

std::expected<HttpUrl, std::string> parse_http_url(std::string_view text) {
  auto parsed = urls::parse_uri(urls::string_view(text.data(), text.size()));
  if (!parsed) return std::unexpected(invalid_url(text));
  const urls::url_view& url = *parsed;
  HttpUrl out;
  if (url.scheme_id() == urls::scheme::https) {
    out.tls = true;
  } else if (url.scheme_id() != urls::scheme::http) {
    std::string scheme = text_of(url.scheme());
    for (char& c : scheme)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::unexpected("unsupported URL scheme " + scheme);
  }
  // A name is taken decoded, an address as written. Without an authority the host is empty and the
  // test below refuses the URL.
  out.host =
      url.host_type() == urls::host_type::name ? url.host_address() : text_of(url.encoded_host_address());
  if (!url.has_authority() || out.host.empty()) return std::unexpected(invalid_url("empty host"));
  const std::string_view default_port = out.tls ? "443" : "80";
  out.port = url.has_port() && !url.port().empty() ? text_of(url.port()) : std::string(default_port);
  unsigned port = 0;
  // The whole text must be one number up to 65535; 65536 and a number too large for unsigned both
  // fail.
  const auto [end, error] = std::from_chars(out.port.data(), out.port.data() + out.port.size(), port);
  if (error != std::errc() || end != out.port.data() + out.port.size() || port > 65535)
    return std::unexpected(invalid_url(text));
  out.host_header = text_of(url.encoded_host());
  if (out.port != default_port) out.host_header += ":" + out.port;
  out.target = text_of(url.encoded_target());
  if (url.encoded_path().empty()) out.target.insert(0, "/");
  return out;
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto base_url = urls::parse_uri(urls::string_view(base.data(), base.size()));
  if (!base_url) return std::unexpected(invalid_url(base));
  auto ref = urls::parse_uri_reference(urls::string_view(reference.data(), reference.size()));
  if (!ref) return std::unexpected(invalid_url(reference));
  urls::url out;
  if (!urls::resolve(*base_url, *ref, out)) return std::unexpected(invalid_url(reference));
  // Boost.URL 1.81 keeps the ".." segments that would climb above the root ("/../g"); reference
  // resolution drops them.
  std::string path = text_of(out.encoded_path());
  // Each erase takes "/.." and leaves the slash after it: "/../../g" becomes "/../g", then "/g". A
  // path that is or shrinks to "/.." becomes "/".
  if (path.starts_with("/../") || path == "/..") {
    while (path.starts_with("/../")) path.erase(0, 3);
    if (path == "/..") path = "/";
    out.set_encoded_path(path);
  }
  return text_of(out.buffer());
}

std::optional<UriParts> parse_uri_parts(std::string_view text) {
  auto parsed = urls::parse_uri(urls::string_view(text.data(), text.size()));
  if (!parsed) return std::nullopt;
  const urls::url_view& url = *parsed;
  UriParts out;
  out.scheme = text_of(url.scheme());
  if (url.has_authority()) out.authority = text_of(url.encoded_authority());
  out.path = text_of(url.encoded_path());
  if (url.has_query()) out.query = text_of(url.encoded_query());
  return out;
}

std::optional<std::string> last_path_segment(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  auto parsed = urls::parse_path(urls::string_view(path.data(), path.size()));
  // A path that fails to parse gives empty text, as "/" does; none is kept for a missing leading
  // slash.
  if (!parsed || parsed->empty()) return std::string();
  return text_of(parsed->back());
}

std::optional<TargetParts> split_request_target(std::string_view target) {
  const bool origin_form = target.starts_with('/');
  // An absolute form keeps the brackets of an IPv6 host.
  const std::string escaped =
      origin_form ? escape_received(target, kTargetChars) : escape_received(target, kTargetChars + '[' + ']');
  // The result is a view into `escaped`, which must live until the parts are copied. "h:80" parses
  // as scheme "h" without an authority, so the next test refuses it; "*" has no scheme and does
  // not parse.
  auto parsed = origin_form ? urls::parse_origin_form(escaped) : urls::parse_uri(escaped);
  if (!parsed || (!origin_form && !parsed->has_authority())) return std::nullopt;
  TargetParts out;
  out.path = parsed->path();
  if (parsed->has_query()) out.query = parsed->encoded_query().decode();
  return out;
}

std::vector<QueryPart> split_query(std::string_view query) {
  std::vector<QueryPart> out;
  if (query.empty()) return out;
  const std::string escaped = escape_received(query, kTargetChars);
  auto params = urls::parse_query(escaped);
  if (!params) return out;  // cannot happen: every byte it refuses was escaped
  // "a=b=c&&d=" gives "a" with "b=c", an empty key without a value, and "d" with an empty value.
  for (const urls::param_pct_view p : *params) {
    QueryPart part{p.key.decode(), std::nullopt};
    if (p.has_value) part.value = p.value.decode();
    out.push_back(std::move(part));
  }
  return out;
}

std::optional<std::string> decode_form_value(std::string_view part) {
  // Escapes are checked before decoding: "a+b%2B" gives "a b+", while "%2" gives none.
  auto checked = urls::make_pct_string_view(urls::string_view(part.data(), part.size()));
  if (!checked) return std::nullopt;
  urls::encoding_opts form;
  form.space_as_plus = true;
  return checked->decode(form);
}

std::string percent_decode_lenient(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = base::hex_digit(text[i + 1]);
      const int lo = base::hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>((hi << 4) | lo));
        // With the loop's own step this passes the whole escape, so decoded bytes are not decoded
        // again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

}  // namespace net
