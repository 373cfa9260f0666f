// Serving the embedded front end: a request path of the application's own origin resolves to one
// file of the table, with its content type, and the policy header every page gets.
//
// An AssetTable is built once over a file list and then only read: safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/asset_table.hpp"

namespace shell {

struct Asset {
  std::string_view path;  // the key that matched
  std::span<const std::uint8_t> body;
  std::string content_type;
  bool html = false;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedFile> files);

  // The request path (no query): one trailing "/" dropped, percent-decoded; "" is index.html; a
  // missing key tries path + ".html", path + "/index.html", then index.html. Fails with
  // "asset not found: <path>" only when index.html itself is missing.
  std::expected<Asset, std::string> resolve(std::string_view request_path) const;

  const std::uint8_t* find(std::string_view key, std::size_t& size) const;

 private:
  std::unordered_map<std::string_view, std::span<const std::uint8_t>> by_path_;
};

// The content type of a file: from its leading bytes when they carry a known signature (never for
// SVG), else from the extension of `name`.
std::string content_type_for(std::string_view name, std::span<const std::uint8_t> body);

// Percent-decoding; ill-formed UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view text);

// The policy every page of the application's origin is served with: scripts, styles, images,
// fonts and WebAssembly only from the origin itself (and blob:/data: where the page builds them),
// so that text from a bundle or a link can never run as script.
std::string content_security_policy(std::string_view connect_extra = {});

}  // namespace shell
