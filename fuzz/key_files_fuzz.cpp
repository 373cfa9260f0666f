// Feeds every input, as the content of netkeys.json and of netkey-devices.json, to the key store's
// file readers. They must not crash; an error text must name the file and never carry a string of
// the content; what reads must write back (pretty, sorted) to a file that reads the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "controller/keystore.hpp"
#include "records/record.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A private folder for the two files, removed when the process ends.
struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "stagehand-key-files-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& folder() {
  static const Folder instance;
  return instance.path;
}

void put(const char* name, std::string_view text) {
  std::ofstream out(folder() / name, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The error is "<path>: " and fixed words with a position, nothing else.
void check_error(const std::string& error, const char* name) {
  const std::string prefix = (folder() / name).string() + ": ";
  check(error.rfind(prefix, 0) == 0);
  for (char c : error.substr(prefix.size())) check(c != '"' && c != '\'');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  put(controller::kNetKeysFileName, text);
  if (auto keys = controller::keystore_read_net_key_file(folder())) {
    put(controller::kNetKeysFileName, records::to_pretty(*keys));
    const auto again = controller::keystore_read_net_key_file(folder());
    check(again.has_value() && *again == *keys);
  } else {
    check_error(keys.error(), controller::kNetKeysFileName);
  }

  put(controller::kNetKeyDevicesFileName, text);
  if (auto devices = controller::keystore_read_device_keys_file(folder())) {
    put(controller::kNetKeyDevicesFileName, records::to_pretty(*devices));
    const auto again = controller::keystore_read_device_keys_file(folder());
    check(again.has_value() && *again == *devices);
  } else {
    check_error(devices.error(), controller::kNetKeyDevicesFileName);
  }
  return 0;
}
