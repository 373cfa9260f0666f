// The events waiting for one reader (the main loop, one loopback WebSocket), held in a bounded
// queue.
//
// Most events carry the whole current state of one thing (the transport, the device list, the
// session): for those a newer event makes any older one still waiting worthless, so push() drops
// the waiting one and appends the new one at the end. What a slow reader gets is then the events
// in the order they were pushed, leaving out only superseded states, and always the newest state
// of each kind. The other events (log lines, one prop seen, a link opened) each tell something of
// their own; they are kept, and only they count against the bound: at most `max_plain` of them
// and `max_plain_bytes` of their texts. The state events add at most one item per kind.
//
// Not thread-safe: the owner locks around it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One event as the page receives it: its name and its "[name,payload]" JSON text.
struct QueuedEvent {
  std::string name;
  std::string text;
};

// True for the events whose payload is the whole current state of what they name.
bool event_coalesces(std::string_view name);

// The JSON array of the events' texts, in order: what the page's event hook takes.
std::string batch_json(const std::vector<QueuedEvent>& batch);

struct EventQueueLimits {
  std::size_t max_plain = 1024;
  std::size_t max_plain_bytes = std::size_t{4} << 20;
};

class EventQueue {
 public:
  explicit EventQueue(EventQueueLimits limits = {}) : limits_(limits) {}

  // Appends the event (dropping a waiting one of the same state kind). False when the queue is
  // now over its bound; the event is in the queue all the same.
  bool push(QueuedEvent event);
  // Drops the oldest plain events until the queue is within its bound; returns how many.
  std::size_t drop_oldest_plain();
  // Everything waiting, in order; the queue is empty after it.
  std::vector<QueuedEvent> take();

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  bool over_bound() const;

 private:
  EventQueueLimits limits_;
  std::deque<QueuedEvent> items_;
  std::size_t plain_count_ = 0;
  std::size_t plain_bytes_ = 0;
};

}  // namespace shell
