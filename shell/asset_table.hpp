// The front end's files, embedded in the program at build time (cmake/asset_table.cmake). The
// table and the bytes are static: valid for the whole run, readable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace shell {

struct EmbeddedFile {
  std::string_view path;  // from the front end's root, with a leading "/"
  std::span<const std::uint8_t> body;
};

// Defined by the generated source of the table the program links.
std::span<const EmbeddedFile> embedded_files();

}  // namespace shell
