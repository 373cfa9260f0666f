#include "bundle/bundle_error.hpp"

#include "bundle/manifest.hpp"

namespace bundle {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string BundleError::text() const {
  using std::to_string;
  return std::visit(
      Overload{
          [](const Io& e) { return "io: " + e.message; },
          [](const Zip& e) { return "zip: " + e.message; },
          [](const ManifestJson& e) { return "manifest.json: " + e.message; },
          [](const NotAShow& e) { return "not a lfshow manifest (format = " + quote_text(e.format) + ")"; },
          [](const UnsupportedManifestVersion& e) { return "unsupported manifest version " + to_string(e.version); },
          [](const MissingFile& e) { return "missing file in bundle: " + e.name; },
          [](const Sha256Mismatch& e) {
            return "sha256 mismatch for " + e.name + ": manifest " + e.expected + ", actual " + e.actual;
          },
          [](const InvalidBlob& e) { return "invalid LFSB " + e.name + ": " + e.error.text(); },
          [](const HeaderMismatch& e) {
            return e.name + ": manifest " + std::string(e.field) + " " + to_string(e.manifest) + " != LFSB " +
                   to_string(e.header);
          },
          [](const DuplicateSlot& e) { return "duplicate device slot " + to_string(e.slot); },
      },
      detail);
}

}  // namespace bundle
