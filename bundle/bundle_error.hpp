// The one error of the show-bundle reader. Its text is shown to users inside the caller's own
// error, so the texts are part of the interface.
#pragma once

#include "base/variant_error.hpp"

#include "bundle/lfsb.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace bundle {

struct BundleErrorKinds {
  // Reading a member's data failed (damaged compressed data, CRC-32 mismatch).
  struct Io {
    std::string message;
  };
  // The archive could not be opened or a member could not be opened, or a size limit was hit.
  struct Zip {
    std::string message;
  };
  // manifest.json is not a manifest; `message` names the line and column.
  struct ManifestJson {
    std::string message;
    std::size_t line;
    std::size_t column;
  };
  struct NotAShow {
    std::string format;
  };
  struct UnsupportedManifestVersion {
    std::uint32_t version;
  };
  // `name` after normalising ("./" prefixes removed, backslashes as slashes).
  struct MissingFile {
    std::string name;
  };
  // `name` as the manifest gives it.
  struct Sha256Mismatch {
    std::string name;
    std::string expected;
    std::string actual;
  };
  struct InvalidBlob {
    std::string name;
    LfsbError error;
  };
  // `field` is "buildId" or "pixelCount".
  struct HeaderMismatch {
    std::string name;
    std::string_view field;
    std::uint32_t manifest;
    std::uint32_t header;
  };
  struct DuplicateSlot {
    std::uint32_t slot;
  };
};
struct BundleError
    : BundleErrorKinds,
      base::VariantError<BundleError, BundleErrorKinds::Io, BundleErrorKinds::Zip,
                         BundleErrorKinds::ManifestJson, BundleErrorKinds::NotAShow,
                         BundleErrorKinds::UnsupportedManifestVersion, BundleErrorKinds::MissingFile,
                         BundleErrorKinds::Sha256Mismatch, BundleErrorKinds::InvalidBlob,
                         BundleErrorKinds::HeaderMismatch, BundleErrorKinds::DuplicateSlot> {
  using VariantError::VariantError;
  std::string text() const;
};

}  // namespace bundle
