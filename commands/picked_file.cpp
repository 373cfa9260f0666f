/*
 * Turns the text of a picked file into a filesystem path, or into a refusal when it is a link that
 * names no local file.
 */
#include "commands/picked_file.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace commands {

std::optional<net::UriParts> link_parts(std::string_view text) {
  auto parts = net::parse_uri_parts(text);
  if (!parts || parts->scheme.size() < 2) return std::nullopt;
  return parts;
}

std::expected<std::filesystem::path, std::string> local_file_path(std::string_view text) {
  const auto link = link_parts(text);
  // Plain text is not percent-decoded, so a "%20" in an ordinary file name stays as typed.
  if (!link) return std::filesystem::path{std::string(text)};
  if (base::ascii_lower(link->scheme) != "file")
    return std::unexpected("unsupported link scheme " + base::quote_text(link->scheme));
  if (link->authority && !link->authority->empty() && *link->authority != "localhost")
    return std::unexpected("file link on another host: " + *link->authority);
  return std::filesystem::path{net::percent_decode_lenient(link->path)};
}

}  // namespace commands
