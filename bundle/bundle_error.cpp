/*
 * Turns a bundle error into one line of text. text() visits the variant and overload resolution
 * picks the describe() for the alternative held; with no catch-all overload, a kind added to the
 * variant without its own describe() does not compile. An error nested in a blob refusal supplies
 * its own text.
 */
#include "bundle/bundle_error.hpp"

#include "base/utf8.hpp"
#include "bundle/manifest.hpp"

namespace bundle {

namespace {

using std::to_string;
using E = BundleError;

std::string describe(const E::Io& e) {
  return "io: " + e.message;
}
std::string describe(const E::Zip& e) {
  return "zip: " + e.message;
}
std::string describe(const E::ManifestJson& e) {
  return "manifest.json: " + e.message;
}
std::string describe(const E::NotAShow& e) {
  return "not a lfshow manifest (format = " + base::quote_text(e.format) + ")";
}
std::string describe(const E::UnsupportedManifestVersion& e) {
  return "unsupported manifest version " + to_string(e.version);
}
std::string describe(const E::MissingFile& e) {
  return "missing file in bundle: " + e.name;
}
std::string describe(const E::Sha256Mismatch& e) {
  return "sha256 mismatch for " + e.name + ": manifest " + e.expected + ", actual " + e.actual;
}
std::string describe(const E::InvalidBlob& e) {
  return "invalid LFSB " + e.name + ": " + e.error.text();
}
// With field pixelCount, 150 in the manifest and 144 in the blob, the text ends "manifest
// pixelCount 150 != LFSB 144".
std::string describe(const E::HeaderMismatch& e) {
  return e.name + ": manifest " + std::string(e.field) + " " + to_string(e.manifest) + " != LFSB " +
         to_string(e.header);
}
std::string describe(const E::DuplicateSlot& e) {
  return "duplicate device slot " + to_string(e.slot);
}

}  // namespace

std::string BundleError::text() const {
  return std::visit([](const auto& e) { return describe(e); }, detail);
}

}  // namespace bundle
