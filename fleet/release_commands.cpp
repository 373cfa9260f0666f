/*
 * Answers two requests over state owned elsewhere: a locked copy of the profile rows, and a
 * session release whose status is read after the event callback has run.
 */
#include "fleet/release_commands.hpp"

namespace fleet {

std::vector<ProfileStatus> profile_statuses(const ProfileTable& table, std::mutex& table_mutex) {
  std::lock_guard lock(table_mutex);
  std::vector<ProfileStatus> rows;
  rows.reserve(table.size());
  for (const auto& [mac, row] : table) rows.push_back(row);
  return rows;
}

controller::ControllerStatus safety_release(controller::Controller& c,
                                            const std::function<void()>& emit_ownership_event) {
  controller::controller_release(c);
  // Calling an empty std::function throws std::bad_function_call, so a caller may pass none.
  if (emit_ownership_event) emit_ownership_event();
  return controller::controller_ownership_status(c);
}

}  // namespace fleet
