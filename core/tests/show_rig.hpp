// Test fixture: a Core (in-memory controller) with a show library in a temporary folder, shows
// imported from bundles built in the test, and a controller whose device table is filled by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bundle/testing/bundle_builder.hpp"
#include "core/session.hpp"
#include "core/tests/core_fixture.hpp"
#include "net/testing/temp_dir.hpp"

namespace core::testing {

struct ShowRig {
  net::testing::TempDir dir;
  std::unique_ptr<CoreRig> rig;

  ShowRig() {
    CoreOptions options = default_core_options(dir.path() / "data");
    options.audio_output_override = audio::PlayerConfig::NoDevice{};
    rig = std::make_unique<CoreRig>(std::move(options));
    auto lib = library::ShowLibrary::open_library(dir.path() / "library");
    EXPECT_TRUE(lib);
    if (lib) rig->core->library = std::move(*lib);
  }
  Core& core() { return *rig->core; }

  std::string import(const bundle::testing::ShowFixture& show, const std::string& file = "show.lfshow") {
    auto entry = core().library->import_show_bytes(show.build(), file, "test");
    EXPECT_TRUE(entry) << (entry ? "" : entry.error().message());
    return entry ? entry->id : "";
  }
  std::shared_ptr<ShowSession> session() {
    std::lock_guard lock(core().session_mutex);
    return core().session;
  }
};

// A show of `slots` device slots named "s0", "s1", ...
inline bundle::testing::ShowFixture show_with_slots(std::uint32_t slots, const std::string& name = "Show") {
  bundle::testing::ShowFixture show;
  for (std::uint32_t i = 0; i < slots; ++i) show.device({i, "s" + std::to_string(i), {}, {}, {}});
  show.set("name", bundle::testing::json_string(name));
  return show;
}

}  // namespace core::testing
