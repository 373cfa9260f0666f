/*
 * Finds the embedded file for a request path and says how to serve it. AssetTable indexes the file
 * list once by path; resolve cleans up the request path, tries a fixed series of keys and labels
 * the hit through content_type_for, which looks at the bytes before the name. The policy text is
 * built separately and does not depend on the table. Bodies are passed on as views and never
 * copied, so the embedded bytes must outlive the table and each Asset.
 */
#include "shell/assets.hpp"

#include <array>
#include <cstring>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "net/url.hpp"

namespace shell {

namespace {

// The length is checked first, so a short body gives false and is never read past its end: "WEBP"
// at 8 needs at least 12 bytes.
bool starts_with(std::span<const std::uint8_t> body, std::string_view magic, std::size_t at = 0) {
  return body.size() >= at + magic.size() && std::memcmp(body.data() + at, magic.data(), magic.size()) == 0;
}

// The folder part is cut off first so that a dot in it does not count: "/v1.2/readme" has no
// extension, and "/app.min.js" gives "js".
std::string_view extension(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : base.substr(dot + 1);
}

}  // namespace

// Escapes can spell any byte, so the decoded text may not be valid UTF-8; the second step repairs
// it.
std::string percent_decode(std::string_view text) {
  const std::string raw = net::percent_decode_lenient(text);
  std::string out;
  base::append_utf8_lossy(out, raw);
  return out;
}

// A known signature beats the name, so a file called notes.txt that begins with "%PDF-" is served
// as application/pdf. Text formats have no signature here and are found by extension, in any
// letter case. With neither, the type is application/octet-stream.
std::string content_type_for(std::string_view name, std::span<const std::uint8_t> body) {
  const std::string ext = base::ascii_lower(extension(name));
  if (ext != "svg") {
    struct Signature {
      std::string_view magic;
      std::size_t at;
      const char* type;
    };
    // Signatures that contain a zero byte are given an explicit length, because a string_view made
    // from a plain literal would end at that zero.
    static constexpr std::array kSignatures = {
        Signature{std::string_view("\0asm", 4), 0, "application/wasm"},
        Signature{"wOF2", 0, "font/woff2"},
        Signature{"wOFF", 0, "font/woff"},
        Signature{"\x89PNG\r\n\x1a\n", 0, "image/png"},
        Signature{"\xff\xd8\xff", 0, "image/jpeg"},
        Signature{"GIF8", 0, "image/gif"},
        Signature{"PK\x03\x04", 0, "application/zip"},
        Signature{"%PDF-", 0, "application/pdf"},
        Signature{"OggS", 0, "audio/ogg"},
        Signature{"fLaC", 0, "audio/x-flac"},
        Signature{"ID3", 0, "audio/mpeg"},
        Signature{std::string_view("\0\1\0\0\0", 5), 0, "font/ttf"},
        Signature{"OTTO", 0, "font/otf"},
    };
    for (const Signature& s : kSignatures) {
      if (starts_with(body, s.magic, s.at)) return s.type;
    }
    // RIFF is a shared container: bytes 0 to 3 are the tag, 4 to 7 a size, and 8 to 11 name the
    // content. Other RIFF kinds fall through to the extension.
    if (starts_with(body, "RIFF") && starts_with(body, "WEBP", 8)) return "image/webp";
    if (starts_with(body, "RIFF") && starts_with(body, "WAVE", 8)) return "audio/x-wav";
    if (starts_with(body, "ftyp", 4)) return "video/mp4";
  }
  struct ByExtension {
    std::string_view ext;
    const char* type;
  };
  static constexpr std::array kTypes = {
      ByExtension{"css", "text/css"},
      ByExtension{"csv", "text/csv"},
      ByExtension{"html", "text/html"},
      ByExtension{"htm", "text/html"},
      ByExtension{"ico", "image/vnd.microsoft.icon"},
      ByExtension{"js", "text/javascript"},
      ByExtension{"mjs", "text/javascript"},
      ByExtension{"json", "application/json"},
      ByExtension{"jsonld", "application/ld+json"},
      ByExtension{"mp4", "video/mp4"},
      ByExtension{"rtf", "application/rtf"},
      ByExtension{"svg", "image/svg+xml"},
      ByExtension{"txt", "text/plain"},
      ByExtension{"webmanifest", "application/manifest+json"},
  };
  for (const ByExtension& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

// Entries without a path are skipped, and of two entries with the same path the first is kept.
AssetTable::AssetTable(std::span<const EmbeddedFile> files) {
  for (const EmbeddedFile& f : files) {
    if (!f.path.empty()) by_path_.emplace(f.path, f.body);
  }
}

// Exact lookup without the fallbacks of resolve. On a miss it returns null and leaves size
// unchanged.
const std::uint8_t* AssetTable::find(std::string_view key, std::size_t& size) const {
  auto it = by_path_.find(key);
  if (it == by_path_.end()) return nullptr;
  size = it->second.size();
  return it->second.data();
}

// "/about/" becomes "about" and is tried as /about, /about.html, /about/index.html and then
// /index.html. The path serves only as a map key, so ".." has no special meaning.
std::expected<Asset, std::string> AssetTable::resolve(std::string_view request_path) const {
  std::string_view trimmed = request_path;
  // This happens before decoding, so a trailing slash written as %2F is not dropped.
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const std::string& key : candidates) {
    auto it = by_path_.find(key);
    if (it == by_path_.end()) continue;
    Asset asset;
    // The view is taken from the map's key and not from the candidate string, which is gone once
    // the function returns.
    asset.path = it->first;
    asset.body = it->second;
    asset.content_type = content_type_for(it->first, it->second);
    asset.html = asset.content_type == "text/html";
    return asset;
  }
  return std::unexpected("asset not found: " + path);
}

std::string content_security_policy(std::string_view connect_extra) {
  // The page may reach addresses the user configures (the feedback endpoint, community servers,
  // show links) and show their images; scripts stay on the page's own origin.
  std::string connect = "connect-src 'self' blob: data: http: https: ws: wss:";
  // The extra text joins the connect-src list as further sources. It must not contain a semicolon,
  // which would end that directive.
  if (!connect_extra.empty()) {
    connect += ' ';
    connect += connect_extra;
  }
  return "default-src 'self'; "
         "script-src 'self' 'wasm-unsafe-eval' blob:; "
         "worker-src 'self' blob:; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' blob: data: http: https:; "
         "font-src 'self' data:; "
         "media-src 'self' blob: data:; " +
         connect +
         "; "
         "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";
}

}  // namespace shell
