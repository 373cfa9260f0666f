/*
 * Holds events for a page until they are taken as one batch. State events replace their older
 * namesake, so they cannot pile up; plain events are all kept and counted against two limits. push
 * reports when a limit is passed, and the caller decides whether to drop.
 */
#include "shell/event_queue.hpp"

#include <algorithm>
#include <array>

namespace shell {

namespace {

// The events that tell one thing each (kept one by one); every other event carries a whole state.
constexpr std::array<std::string_view, 6> kPlainEvents = {
    "lf://log",
    "lf://osc",
    "lf://legacy",
    "lf://close-requested",
    "deep-link://new-url",
    "lf-mobile://open-file",
};

}  // namespace

bool event_coalesces(std::string_view name) {
  return std::find(kPlainEvents.begin(), kPlainEvents.end(), name) == kPlainEvents.end();
}

std::string batch_json(const std::vector<QueuedEvent>& batch) {
  // Two brackets plus one comma per event: texts of 10 and 20 bytes reserve 34 and use 33.
  std::size_t size = 2;
  for (const QueuedEvent& e : batch) size += e.text.size() + 1;
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i) text += ',';
    text += batch[i].text;
  }
  text += ']';
  return text;
}

// The event is queued even when the result is false. A newer state goes to the back, not into the
// old one's place.
bool EventQueue::push(QueuedEvent event) {
  if (event_coalesces(event.name)) {
    auto older = std::find_if(items_.begin(), items_.end(),
                              [&event](const QueuedEvent& e) { return e.name == event.name; });
    if (older != items_.end()) items_.erase(older);
  } else {
    ++plain_count_;
    plain_bytes_ += event.text.size();
  }
  items_.push_back(std::move(event));
  return !over_bound();
}

bool EventQueue::over_bound() const {
  return plain_count_ > limits_.max_plain || plain_bytes_ > limits_.max_plain_bytes;
}

// Removes plain events from the front only until both limits hold again; state events are passed
// over.
std::size_t EventQueue::drop_oldest_plain() {
  std::size_t dropped = 0;
  for (auto it = items_.begin(); it != items_.end() && over_bound();) {
    if (event_coalesces(it->name)) {
      ++it;
      continue;
    }
    --plain_count_;
    plain_bytes_ -= it->text.size();
    it = items_.erase(it);
    ++dropped;
  }
  return dropped;
}

std::vector<QueuedEvent> EventQueue::take() {
  std::vector<QueuedEvent> out(std::make_move_iterator(items_.begin()),
                               std::make_move_iterator(items_.end()));
  items_.clear();
  plain_count_ = 0;
  plain_bytes_ = 0;
  return out;
}

}  // namespace shell
