// The set-list preflight: before the doors open, every item of a set list is opened as the open
// show and prepared on its props, from the last item to the first, and each gets a row saying
// what is not ready. It holds setlist_prepare_lock the whole time, so it never overlaps a runner
// preparation. It changes the open show and the props' show files; afterwards the first item's
// show is open and loaded, and when the set list checked is the running one, its run is put back
// to its first item. Progress goes out as lf://setlist-preflight.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/core.hpp"
#include "core/preflight.hpp"
#include "gig/setlist_run.hpp"
#include "records/record.hpp"

namespace gig {

inline constexpr std::string_view kPreflightEvent = "lf://setlist-preflight";

struct PreflightItem {
  std::uint64_t index = 0;
  std::string item_id;
  std::string name;  // the library's name, "?" when the show is missing
  bool ok = false;
  bool missing = false;
  std::uint64_t slots = 0;
  std::uint64_t unassigned = 0;
  std::uint32_t uploaded = 0;
  std::uint32_t failed = 0;
  std::uint32_t skipped = 0;
  std::uint64_t duration_ms = 0;
  std::vector<std::string> errors;
  friend bool operator==(const PreflightItem&, const PreflightItem&) = default;
};
records::Record describe_record(records::Tag<PreflightItem>);

struct PreflightResult {
  std::string set_id;
  bool ok = false;                   // at least one item, every item ok
  std::vector<PreflightItem> items;  // ascending index
  std::uint64_t total_ms = 0;
  std::uint64_t max_upload_ms = 0;  // the longest preparation among the items that uploaded
  friend bool operator==(const PreflightResult&, const PreflightResult&) = default;
};
records::Record describe_record(records::Tag<PreflightResult>);

// An item's counts and errors from its preparation ("#<slot + 1> <error>" per failing slot);
// ok when nothing failed and every slot has a prop.
void apply_preparation(PreflightItem& item, const core::SlotUploadResult& result);
// The items sorted by index with `ok` and `maxUploadMs` filled in.
PreflightResult finish_preflight(std::string set_id, std::vector<PreflightItem> items,
                                 std::uint64_t total_ms);

// What a preflight of the running set list leaves: index 0, ready when its first row is ok (else
// error, also without items), the first row's first error as message, no planned start, not busy;
// the done flags and the prepare summary kept. `prepared` is what the first row's open installed
// (none when it did not open).
void reset_run_after_preflight(RunState& run, const PreflightResult& result,
                               std::optional<PreparedItem> prepared);

// Refused with show_not_found ("set list <id>") for an unknown set list and with "stop the running
// show first" unless the transport is stopped; both before any event.
boost::asio::awaitable<std::expected<PreflightResult, core::AppError>> setlist_preflight(
    std::shared_ptr<core::Core> core, std::string id);

}  // namespace gig
