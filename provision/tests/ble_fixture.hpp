// A Core whose Bluetooth goes to a scripted central and waits on a manual clock, and a loop the
// test steps by hand (every interleaving is the one the test wrote down).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ble/testing/fake_central.hpp"
#include "core/core.hpp"
#include "provision/ble_link.hpp"
#include "runtime/clock.hpp"
#include "runtime/tests/loop.hpp"

namespace provision_test {

class NoEvents final : public core::EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

inline ble::Address address(std::uint8_t last) {
  return ble::Address{{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, last}};
}

// The four Improv characteristics under a service of their own choosing, and one more.
inline std::vector<ble::Characteristic> improv_characteristics() {
  const ble::Uuid service = *ble::Uuid::parse("12345678-0000-1000-8000-00805F9B34FB");
  return {
      {ble::Uuid::from_u16(0x2A19), service, {}, ble::kCharRead},
      {provision::kImprovRpcResult, service, {ble::Uuid::from_u16(0x2902)}, ble::kCharNotify},
      {provision::kImprovCurrentState, service, {}, ble::kCharRead | ble::kCharNotify},
      {provision::kImprovRpcCommand, service, {}, ble::kCharWrite},
      {provision::kImprovErrorState, service, {}, ble::kCharNotify},
  };
}

struct BleFixture {
  runtime_test::Loop loop;
  runtime::ManualTimerClock clock;
  std::shared_ptr<ble::testing::FakeCentral> central = std::make_shared<ble::testing::FakeCentral>();
  std::shared_ptr<core::Core> core = make_core();

  std::shared_ptr<core::Core> make_core() {
    core::CoreOptions options;
    options.data_dir = "/nonexistent/ble-test";
    options.ble_central = central;
    options.ble_clock = &clock;
    return std::make_shared<core::Core>(std::move(options), std::make_shared<NoEvents>(),
                                        std::make_shared<core::NoShowModeHook>());
  }

  std::size_t calls(const std::string& entry) const { return central->log()->count(entry); }
};

// The detail text of a failed result.
template <class T>
std::string failure_text(const std::expected<T, core::AppError>& result) {
  if (result) return "(succeeded)";
  EXPECT_EQ(result.error().kind, core::AppError::Kind::bluetooth);
  return result.error().text;
}

}  // namespace provision_test
