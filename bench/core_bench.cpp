// Preparing an opened show on 50 simulated props (UDP and HTTP on loopback, the real controller and
// core): the show's slots carry 4 distinct blobs (slot i the blob i mod 4), one slot per prop, and
// before each run half of the props are left holding their slot's blob while the other half hold
// none, so each run makes 25 uploads and 50 verifications. Reports the wall time per run and the
// blob bytes uploaded. Run it inside `unshare -n` with loopback up.
//
// Matching 32 slots against 1,000 props (half online, accented Czech and English names, a third
// matching by name, a third by kind and hand, the rest by nothing) beside the floor of that work:
// the same 1,032 names lower-cased once with ICU. Their ratio is reported as the matching's cost
// per name.
#include <benchmark/benchmark.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bundle/testing/bundle_builder.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "core/core.hpp"
#include "core/preflight.hpp"
#include "core/session.hpp"
#include "core/slot_assignment.hpp"
#include "engine/engine_show.hpp"
#include "engine/testing/blob_writer.hpp"
#include "proto/mac.hpp"
#include "runtime/runtime.hpp"
#include "sim/config.hpp"
#include "sim/http_server.hpp"
#include "sim/testing/sim_fleet.hpp"

namespace {

constexpr std::size_t kProps = 50;
constexpr std::uint32_t kBlobs = 4;

class NullSink final : public core::EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

// A blob of a few seconds of clips for slot `slot`, some tens of KiB.
std::vector<std::uint8_t> bench_blob(std::uint32_t slot) {
  engine::testing::BlobDesc spec;
  spec.pixel_count = 36;
  spec.project_id = std::string(bundle::testing::kFixtureProjectId);
  spec.device_slot = static_cast<std::uint16_t>(slot);
  for (std::uint32_t i = 0; i < 400; ++i)
    spec.clips.push_back(engine::testing::solid_clip(i * 25, i * 25 + 25, 0x00100000u * (slot + 1) + i));
  return engine::testing::write_blob(spec);
}

struct Rig {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("core-bench-" + std::to_string(::getpid()));
  runtime::Runtime rt{2};
  std::shared_ptr<core::Core> core;
  std::optional<sim::testing::SimFleet> fleet;
  std::vector<std::vector<std::uint8_t>> blobs;
  std::string error;

  Rig() {
    core::CoreOptions options = core::default_core_options(dir / "data");
    options.audio_output_override = audio::PlayerConfig::NoDevice{};
    core = std::make_shared<core::Core>(std::move(options), std::make_shared<NullSink>(),
                                        std::make_shared<core::NoShowModeHook>());
    auto lib = library::ShowLibrary::open_library(dir / "data" / "library");
    if (!lib) {
      error = "library";
      return;
    }
    core->library = std::move(*lib);
    auto started = controller::testing::start_loopback_controller(rt);
    if (!started) {
      error = net::fmt_net_error(started.error());
      return;
    }
    core->controller = *started;
    core->shutdown_controller = [](controller::Controller& c) { controller::shutdown_controller(c); };

    sim::testing::SimFleetOptions fo;
    fo.count = kProps;
    fo.controller = controller::testing::loopback_address(**started);
    fo.runtime = &rt;
    fo.http = sim::sim_http_starter();
    fo.adjust = [](sim::SimDeviceConfig& c) {
      c.pixel_count = 36;
      c.profile_id = "poi-36";
    };
    auto made = sim::testing::SimFleet::start(fo);
    if (!made) {
      error = made.error();
      return;
    }
    fleet.emplace(std::move(*made));

    for (std::uint32_t b = 0; b < kBlobs; ++b) blobs.push_back(bench_blob(b));
    bundle::testing::ShowFixture show;
    for (std::uint32_t i = 0; i < kProps; ++i) {
      bundle::testing::FixtureDevice d{i, "p" + std::to_string(i), blobs[i % kBlobs], {}, {}};
      d.json["assignedMac"] =
          bundle::testing::json_string(proto::format_mac(sim::build_sim_device_config(i).mac));
      show.device(d);
    }
    auto entry = core->library->import_show_bytes(show.build(), "bench.lfshow", "bench");
    if (!entry) {
      error = entry.error().message();
      return;
    }
    if (!all_online()) {
      error = "props did not come online";
      return;
    }
    if (auto opened = core::open_show_session(*core, entry->id); !opened) error = "open failed";
  }
  ~Rig() {
    if (fleet) fleet->shutdown();
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Every prop known and online (a loaded machine may let one miss its HELLOs for a while).
  bool all_online() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::size_t online = 0;
      for (const auto& d : controller::controller_devices_snapshot(*core->controller))
        online += d.online && d.http_port != 0 ? 1U : 0U;
      if (online == kProps) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Even props hold their slot's blob, odd ones none.
  void reset_props() {
    for (std::size_t i = 0; i < kProps; ++i) {
      std::optional<sim::SimShowRecord> record;
      if (i % 2 == 0) {
        auto show = engine::engine_load_blob_from_slice(blobs[i % kBlobs]);
        if (show) record = sim::make_sim_show_record(std::move(*show), 0);
      }
      std::lock_guard lock(fleet->device(i).show_mutex);
      fleet->device(i).show = std::move(record);
    }
  }
};

void BM_PrepareShowOn50Props(benchmark::State& state) {
  Rig rig;
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  std::uint64_t bytes = 0;
  std::uint64_t uploads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.reset_props();
    if (!rig.all_online()) {
      state.SkipWithError("props went offline");
      break;
    }
    state.ResumeTiming();
    auto result =
        runtime::block_on(rig.rt, core::prepare_show_on_devices(rig.core, std::nullopt, false, nullptr));
    state.PauseTiming();
    if (!result) {
      state.SkipWithError(core::fmt_app_error(result.error()).c_str());
      break;
    }
    if (result->failed != 0) {
      std::string why = "a slot failed:";
      for (const auto& row : result->slots)
        if (row.error) why += " " + std::to_string(row.slot) + " " + *row.error + ";";
      state.SkipWithError(why.c_str());
      break;
    }
    for (const auto& row : result->slots)
      if (row.uploaded) {
        bytes += rig.blobs[row.slot % kBlobs].size();
        ++uploads;
      }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["uploads_per_run"] =
      benchmark::Counter(static_cast<double>(uploads), benchmark::Counter::kAvgIterations);
  state.counters["bytes_per_run"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PrepareShowOn50Props)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::array<const char*, 8> kNameStems = {"Levá poi",     "PRAVÁ hůl",     "Žlutý vějíř",
                                                   "left staff",   "Right Fan",     "Dragon Staff",
                                                   "Ohnivá koule", "Světelná obruč"};

struct MatchingInputs {
  std::vector<core::SlotCandidate> slots;
  std::vector<core::DeviceCandidate> devices;
  std::vector<std::string> names;  // every slot's and prop's name
};

MatchingInputs matching_inputs() {
  MatchingInputs in;
  for (std::uint32_t i = 0; i < 32; ++i) {
    core::SlotCandidate s;
    s.slot = i;
    s.name = std::string(kNameStems[i % kNameStems.size()]) + " " + std::to_string(i);
    s.profile_id = "show.slot" + std::to_string(i);
    s.type = i % 2 == 0 ? "poi" : "Dragon-Staff";
    s.pixel_count = i % 2 == 0 ? 20 : 60;
    in.names.push_back(s.name);
    in.slots.push_back(std::move(s));
  }
  for (std::uint32_t j = 0; j < 1000; ++j) {
    core::DeviceCandidate d;
    std::array<std::uint8_t, 6> mac{
        0x02, 0, 0, 0, static_cast<std::uint8_t>(j >> 8), static_cast<std::uint8_t>(j)};
    d.mac = proto::format_mac(mac);
    // Props 900.. carry a slot's name in other case; the others a stem with another number.
    const std::uint32_t n = j >= 900 ? j % 32 : 100 + j;
    d.name = std::string(kNameStems[(j * 7) % kNameStems.size()]) + " " + std::to_string(n);
    if (j >= 900) {
      d.name.clear();
      icu::UnicodeString::fromUTF8(in.names[n]).toUpper(icu::Locale::getRoot()).toUTF8String(d.name);
    }
    d.profile_id = j % 3 == 0 ? "lf.poi.apa102.20" : (j % 3 == 1 ? "lf.dragon.60" : "lf.custom.x");
    d.pixel_count = j % 3 == 0 ? 20 : 60;
    d.online = j % 2 == 0;
    in.names.push_back(d.name);
    in.devices.push_back(std::move(d));
  }
  return in;
}

void BM_AssignSlots(benchmark::State& state) {
  const MatchingInputs in = matching_inputs();
  std::size_t assigned = 0;
  for (auto _ : state) {
    auto list = core::assign_slots(in.slots, in.devices, {}, {});
    assigned = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["assigned"] = static_cast<double>(assigned);
}
BENCHMARK(BM_AssignSlots)->Unit(benchmark::kMicrosecond);

void BM_LowerCaseNames(benchmark::State& state) {
  const MatchingInputs in = matching_inputs();
  for (auto _ : state) {
    std::vector<std::string> lowered;
    lowered.reserve(in.names.size());
    for (const std::string& name : in.names) {
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
      u.toLower(icu::Locale::getRoot());
      std::string out;
      u.toUTF8String(out);
      lowered.push_back(std::move(out));
    }
    benchmark::DoNotOptimize(lowered);
  }
  state.counters["names"] = static_cast<double>(in.names.size());
}
BENCHMARK(BM_LowerCaseNames)->Unit(benchmark::kMicrosecond);

}  // namespace
