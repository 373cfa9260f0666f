#include "shell/event_queue.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace shell {
namespace {

QueuedEvent event(std::string name, int n) {
  return {name, "[\"" + name + "\"," + std::to_string(n) + "]"};
}

std::vector<std::string> texts(const std::vector<QueuedEvent>& batch) {
  std::vector<std::string> out;
  for (const QueuedEvent& e : batch) out.push_back(e.text);
  return out;
}

TEST(EventQueue, StatesAreReplacedInOrderPlainEventsKept) {
  EventQueue q;
  for (auto e : {event("lf://transport", 1), event("lf://log", 1), event("lf://devices", 1),
                 event("lf://transport", 2), event("lf://log", 2), event("lf://devices", 2),
                 event("lf://transport", 3)}) {
    EXPECT_TRUE(q.push(e));
  }
  EXPECT_EQ(texts(q.take()), (std::vector<std::string>{"[\"lf://log\",1]", "[\"lf://log\",2]",
                                                       "[\"lf://devices\",2]", "[\"lf://transport\",3]"}));
  EXPECT_TRUE(q.empty());
}

TEST(EventQueue, WhichEventsCarryAWholeState) {
  for (const char* name : {"lf://transport", "lf://devices", "lf://session", "lf://health", "lf://net",
                           "lf://uploads", "lf://library", "lf://setrun", "lf://vdev"}) {
    EXPECT_TRUE(event_coalesces(name)) << name;
  }
  for (const char* name : {"lf://log", "lf://osc", "lf://legacy", "lf://close-requested",
                           "deep-link://new-url", "lf-mobile://open-file"}) {
    EXPECT_FALSE(event_coalesces(name)) << name;
  }
}

// Only plain events fill the bound, by count or by bytes; dropping takes the oldest plain ones
// and leaves every state in place.
TEST(EventQueue, PlainEventsAreBoundedByCountAndBytes) {
  struct Case {
    EventQueueLimits limits;
    std::size_t fits;  // plain events (each 16 bytes of text) the queue takes
  } cases[] = {{{4, 1 << 20}, 4}, {{1000, 64}, 4}, {{3, 64}, 3}};
  for (const Case& c : cases) {
    EventQueue q(c.limits);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q.push(event("lf://devices", i)));
    std::size_t pushed = 0;
    while (q.push({"lf://log", std::string(16, 'a' + static_cast<char>(pushed))})) ++pushed;
    EXPECT_EQ(pushed, c.fits);
    EXPECT_TRUE(q.over_bound());
    EXPECT_EQ(q.drop_oldest_plain(), 1u);
    EXPECT_FALSE(q.over_bound());
    auto batch = q.take();
    ASSERT_EQ(batch.size(), c.fits + 1);
    EXPECT_EQ(batch[0].text, "[\"lf://devices\",999]");
    EXPECT_EQ(batch[1].text, std::string(16, 'b'));  // the first log line was the one dropped
  }
}

TEST(EventQueue, BatchJson) {
  EXPECT_EQ(batch_json({}), "[]");
  EXPECT_EQ(batch_json({event("lf://log", 1), event("lf://net", 2)}), "[[\"lf://log\",1],[\"lf://net\",2]]");
}

class RecordingTarget : public EventTarget {
 public:
  void deliver(const std::vector<QueuedEvent>& batch) override {
    for (const QueuedEvent& e : batch) got.push_back(e.text);
  }
  std::vector<std::string> got;
};

// While the main loop does not run, what waits for it stays bounded: the device list is kept
// once, and of the log lines only the newest that fit.
TEST(ShellEvents, ABusyMainLoopHoldsABoundedQueue) {
  ShellConfig config;
  Shell shell(std::move(config));
  RecordingTarget target;
  shell.add_event_target(&target);
  const std::string big(1000, 'x');
  for (int i = 0; i < 200; ++i) {
    shell.emit("lf://devices", nlohmann::json{{"seq", i}, {"pad", big}});
    for (int k = 0; k < 100; ++k) shell.emit("lf://log", nlohmann::json(i * 100 + k));
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(target.got.size(), EventQueueLimits{}.max_plain + 1);
  EXPECT_EQ(target.got.front(), "[\"lf://log\"," + std::to_string(20000 - 1024) + "]");
  EXPECT_EQ(target.got[1024 - 100], "[\"lf://devices\",{\"pad\":\"" + big + "\",\"seq\":199}]");
  EXPECT_EQ(target.got.back(), "[\"lf://log\",19999]");
  shell.remove_event_target(&target);
}

}  // namespace
}  // namespace shell
