// A Core with a real controller on loopback, simulated props and the gig part started on it, with
// helpers for shows whose blobs differ (so every show is a separate upload) and stored set lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bundle/testing/bundle_builder.hpp"
#include "core/tests/sim_rig.hpp"
#include "engine/testing/blob_writer.hpp"
#include "gig/gig_state.hpp"
#include "gig/setlist_preflight.hpp"

namespace gig::testing {

inline std::string variant_project(std::uint32_t variant) {
  return "project-v" + std::to_string(variant);
}

// A 36-pixel blob for `slot` of one solid clip whose length and colour depend on `variant`, of a
// project of its own (so each variant has its own show id).
inline std::vector<std::uint8_t> variant_blob(std::uint32_t variant, std::uint32_t slot) {
  engine::testing::BlobDesc spec;
  spec.pixel_count = 36;
  spec.project_id = variant_project(variant);
  spec.device_slot = static_cast<std::uint16_t>(slot);
  spec.clips = {engine::testing::solid_clip(0, 4000 + 100 * variant, 0x00102030U + variant * 0x00010101U)};
  return engine::testing::write_blob(spec);
}

// A show named `name` with one slot per entry of `macs`, slot i assigned to macs[i] (empty: no
// assignment), its blobs made from `variant`.
inline bundle::testing::ShowFixture variant_show(const std::string& name, std::uint32_t variant,
                                                 const std::vector<std::string>& macs) {
  bundle::testing::ShowFixture show;
  for (std::uint32_t i = 0; i < macs.size(); ++i) {
    bundle::testing::FixtureDevice d{i, "s" + std::to_string(i), variant_blob(variant, i), {}, {}};
    if (!macs[i].empty()) d.json["assignedMac"] = bundle::testing::json_string(macs[i]);
    show.device(d);
  }
  show.set("name", bundle::testing::json_string(name));
  show.set("projectId", bundle::testing::json_string(variant_project(variant)));
  return show;
}

// A Core with nothing started, for what must hold once it is gone.
inline std::shared_ptr<core::Core> bare_core_for_host() {
  return std::make_shared<core::Core>(core::default_core_options("/nonexistent-gig-host"),
                                      std::make_shared<core::testing::RecordingSink>(),
                                      std::make_shared<core::NoShowModeHook>());
}

struct GigSimRig : core::testing::SimRig {
  std::shared_ptr<GigState> gig;

  // with_jobs: the Core's task runtime is the rig's, so the run monitor, the OSC listener and
  // show control's set-list jobs run.
  explicit GigSimRig(core::testing::SimRigOptions o = {}, GigEnv env = {}, bool with_jobs = false)
      : SimRig(std::move(o)) {
    if (!core) return;
    if (with_jobs) core->loop_runtime = &rt;
    gig = load_gig_settings(dir.path() / "data", {}, env);
    gig_start(gig, core);
  }
  std::vector<std::string> all_macs() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < (fleet ? fleet->size() : 0); ++i) out.push_back(mac(i));
    return out;
  }
  // Imports a show of one slot per prop (variant `variant`); its library id.
  std::string import_variant(const std::string& name, std::uint32_t variant) {
    return import(variant_show(name, variant, all_macs()), name + ".lfshow");
  }
  // Stores a set list `id` with one show item per entry of `show_ids` (item ids "i0", "i1", ...).
  SetList store(const std::string& id, const std::vector<std::string>& show_ids) {
    SetList set;
    set.id = id;
    set.name = id;
    for (std::size_t i = 0; i < show_ids.size(); ++i) {
      SetItem item;
      item.id = "i" + std::to_string(i);
      item.show_id = show_ids[i];
      set.items.push_back(item);
    }
    auto stored = gig->setlists.upsert_setlist(set);
    EXPECT_TRUE(stored) << (stored ? "" : core::fmt_app_error(stored.error()));
    return stored ? *stored : set;
  }
  std::expected<PreflightResult, core::AppError> preflight(const std::string& id) {
    return core::testing::block_on_strand(rt, setlist_preflight(core, id));
  }
  std::string open_show_name() {
    std::lock_guard lock(core->session_mutex);
    return core->session ? core->session->entry.name : "";
  }
};

}  // namespace gig::testing
