/*
 * Checks how the open show is closed and how one slot's blob is read, against FakeHost instead of
 * the real core. The close tests set up the host's open show, show mode flag and jam answer, call
 * close_current_show once and compare the recorded calls and the state left behind. The log leaves
 * out session look-ups, so their number is free to change. The order of the other calls is part of
 * the contract.
 */
#include "library/show_host.hpp"

#include "bundle/testing/bundle_builder.hpp"
#include "library/tests/fake_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace library {
namespace {

using bundle::testing::ShowFixture;

// Builds slots 0 to 3 named p0 to p3 and reads them back through read_show_file, so the tests hold
// a show as the loader makes it.
LoadedShow four_slots() {
  ShowFixture show;
  for (std::uint32_t slot = 0; slot < 4; ++slot)
    show.device({.slot = slot, .name = "p" + std::to_string(slot)});
  auto loaded = read_show_file(show.build());
  EXPECT_TRUE(loaded) << loaded.error().message();
  return std::move(*loaded);
}

TEST(ShowClose, CallsTheCoreAndControllerInOrder) {
  for (const bool show_mode : {false, true}) {
    // A new host for each pass, so no calls, events or clock carry over.
    testing::FakeHost host;
    host.open.emplace("0123456789abcdef", four_slots());
    host.show_mode_active = show_mode;
    ASSERT_TRUE(close_current_show(host));
    std::vector<std::string> expected = {"jam_end", "clone_controller_handle", "controller_stop",
                                         "clear_show_mode_active"};
    // The fake returns the flag's old value while clearing it, so the end of show mode is
    // announced only if it was on.
    if (show_mode) expected.push_back("show_mode_ended");
    for (const char* c :
         {"controller_set_clock", "controller_load_show 0 0", "controller_release", "drop_session",
          "gig_refresh_after_show_change", "emit lf://session", "emit_transport_event"}) {
      expected.push_back(c);
    }
    EXPECT_EQ(host.calls(), expected) << show_mode;
    EXPECT_FALSE(host.open);
    EXPECT_FALSE(host.show_mode_active);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_TRUE(host.events[0].second.is_null());
    // The fresh clock is a stopped software clock at 0.
    ASSERT_TRUE(host.controller->clock_);
    EXPECT_FALSE(host.controller->clock_->is_running());
    EXPECT_EQ(host.controller->clock_->now_us(), 0);
  }
}

TEST(ShowClose, WithNoShowOpenStillStopsReleasesAndTells) {
  testing::FakeHost host;
  ASSERT_TRUE(close_current_show(host));
  const auto calls = host.calls();
  for (const char* c : {"controller_stop", "controller_release", "emit lf://session"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), c), calls.end()) << c;
  }
}

TEST(ShowClose, JamModeThatCannotEndChangesNothing) {
  testing::FakeHost host;
  host.open.emplace("abc", four_slots());
  host.show_mode_active = true;
  // Jam mode is ended first, so its failure must leave the rest untouched. The 42 stands for the
  // core's own error value, which has to come back unchanged beside the message.
  host.jam_error = LibraryError{LibraryError::Code::passed_on, "jam mode: cannot stop", 42};
  auto closed = close_current_show(host);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "jam mode: cannot stop");
  EXPECT_EQ(std::any_cast<int>(closed.error().core_error), 42);
  EXPECT_EQ(host.calls(), std::vector<std::string>{"jam_end"});
  EXPECT_TRUE(host.open);
  EXPECT_TRUE(host.show_mode_active);
}

TEST(ShowSlotLfsb, CopiesTheBlobOfExactlyThatSlot) {
  testing::FakeHost host;
  auto none = show_slot_lfsb(host, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, LibraryError::Code::no_show);
  EXPECT_EQ(none.error().message(), "no show is open");

  host.open.emplace("abc", four_slots());
  // Slots run from 0 to 3, so 2 exists and 7 does not. An absent slot is a different error from
  // having no show open.
  auto blob = show_slot_lfsb(host, 2);
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, *host.open->second.bundle.devices.at(2).blob);
  auto missing = show_slot_lfsb(host, 7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, LibraryError::Code::other);
  EXPECT_EQ(missing.error().message(), "no slot 7");
}

}  // namespace
}  // namespace library
