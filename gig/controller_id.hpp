// The instance's controller id: the file "controller-id" in the application data folder, the id
// this instance gives remote control as its server and instance id. An id is 8 to 64 ASCII
// hexadecimal digits (either case, used exactly as stored); a file holding anything else, or no
// file, gets a new id of 16 lower-case digits from the secure random source. Blocking (the disk);
// any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/atomic_file.hpp"

namespace gig {

inline constexpr std::string_view kControllerIdFileName = "controller-id";
inline constexpr std::size_t kMinControllerIdChars = 8;
inline constexpr std::size_t kMaxControllerIdChars = 64;

// True for 8..64 characters, each an ASCII hexadecimal digit.
bool is_valid_controller_id(std::string_view id);

// The id in `data_dir`/controller-id, trimmed of white space, when it is valid. Otherwise a new
// one, written to the file (no newline) through the atomic writer; a failed write is ignored and
// the new id used all the same.
std::string load_controller_id(const std::filesystem::path& data_dir, records::FileOps* ops = nullptr);

}  // namespace gig
