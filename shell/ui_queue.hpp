// Posting work to the GTK main loop from any thread, run there in the order it was posted.
//
// close() (UI thread) drops what is still queued and makes later posts do nothing, so that
// nothing posted runs after the objects it uses are gone. The queue's state outlives the object
// until the main loop has run its last dispatch.
#pragma once

#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace shell {

class UiQueue {
 public:
  explicit UiQueue(GMainContext* context = nullptr);  // null: the default main context
  ~UiQueue();                                         // close()
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  void post(std::function<void()> work);
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace shell
