/*
 * Runs closures on a GLib main context in the order they were posted. post() appends under the
 * mutex and attaches an idle source only when none is pending; drain() then takes whole batches
 * until it finds the queue empty or closed. The scheduled flag links the two: drain() clears it
 * under the lock that saw the empty queue, so a concurrent post() either joins the running drain
 * or schedules a new one.
 */
#include "shell/ui_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace shell {

struct UiQueue::State {
  GMainContext* context = nullptr;
  std::mutex mutex;
  std::deque<std::function<void()>> queue;  // guarded by mutex
  bool scheduled = false;                   // a dispatch is queued on the context
  bool closed = false;
};

namespace {

gboolean drain(gpointer data) {
  auto* keep = static_cast<std::shared_ptr<UiQueue::State>*>(data);
  auto& state = **keep;
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(state.mutex);
      if (state.closed || state.queue.empty()) {
        state.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      batch.swap(state.queue);
    }
    for (auto& work : batch) {
      {
        // Checked again before each item because an earlier one may have called close(). The lock
        // is dropped before work() runs, so the work itself can post or close.
        std::lock_guard lock(state.mutex);
        if (state.closed) break;
      }
      work();
    }
  }
}

void release(gpointer data) {
  delete static_cast<std::shared_ptr<UiQueue::State>*>(data);
}

}  // namespace

UiQueue::UiQueue(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context = context ? context : g_main_context_default();
}

UiQueue::~UiQueue() {
  close();
}

void UiQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->queue.push_back(std::move(work));
    if (state_->scheduled) return;
    state_->scheduled = true;
  }
  // An idle source never runs inline, also when posted from the UI thread itself.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain, new std::shared_ptr<State>(state_), release);
  g_source_attach(source, state_->context);
  g_source_unref(source);
}

void UiQueue::close() {
  // Declared before the lock so that it is destroyed after the unlock: a dropped closure's
  // destructor may call post(), which takes the same mutex.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  dropped.swap(state_->queue);
}

}  // namespace shell
