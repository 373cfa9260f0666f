#include "runtime/park.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <condition_variable>
#include <unordered_map>
#include <utility>

namespace asio = boost::asio;

namespace runtime::detail {

// One per execution context: remembers which Parkings hold tasks of the context, so that the
// context's shutdown can destroy those tasks while their executors are still valid.
class ParkService : public asio::execution_context::service {
 public:
  using key_type = ParkService;
  static inline asio::execution_context::id id;

  explicit ParkService(asio::execution_context& context) : asio::execution_context::service(context) {}

  // Records that `parking` holds a task of this context. False once the context is shutting down.
  bool enlist(Parking& parking) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    auto [it, inserted] = parkings_.try_emplace(&parking, parking.weak_from_this());
    if (!inserted && it->second.expired()) it->second = parking.weak_from_this();
    if (inserted && parkings_.size() > prune_at_) {
      std::erase_if(parkings_, [](const auto& entry) { return entry.second.expired(); });
      prune_at_ = std::max<std::size_t>(64, parkings_.size() * 2);
    }
    return true;
  }

  // A task of this context was taken from a Parking (with that Parking's mutex held) and its
  // wake-up is on its way; shutdown() waits for wake_ends().
  void wake_begins() {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }
  void wake_ends() {
    // Notified under the lock: once shutdown() sees no wake-up in flight, the context may be
    // destroyed at once, and this must not touch the service after unlocking.
    std::lock_guard lock(mutex_);
    if (--in_flight_ == 0) drained_.notify_all();
  }

  void shutdown() override {
    std::vector<std::shared_ptr<Parking>> parkings;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      for (auto& [raw, weak] : parkings_) {
        if (auto parking = weak.lock()) parkings.push_back(std::move(parking));
      }
      parkings_.clear();
    }
    // Taken under each Parking's lock, destroyed outside it: destroying a task unwinds its frame,
    // which may drop handles of other primitives and wake (or park-destroy) further tasks.
    std::vector<std::vector<Parking::Entry>> doomed;
    for (auto& parking : parkings) {
      std::lock_guard lock(parking->mutex);
      doomed.push_back(parking->take_entries_of(this));
    }
    doomed.clear();
    parkings.clear();
    // Wake-ups taken before this reached their Parking: let them be posted (into the queues this
    // context's shutdown destroys next) before anything of the context goes away. Each is a post
    // away from done, so this wait is short.
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return in_flight_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable drained_;
  std::size_t in_flight_ = 0;
  bool shut_down_ = false;
  std::size_t prune_at_ = 64;
  std::unordered_map<Parking*, std::weak_ptr<Parking>> parkings_;
};

ParkedTask::ParkedTask(Resume handler, asio::any_io_executor executor)
    : handler_(std::move(handler)),
      work_(asio::prefer(std::move(executor), asio::execution::outstanding_work.tracked)) {}

ParkedTask::ParkedTask(ParkedTask&& other) noexcept
    : handler_(std::move(other.handler_)),
      work_(std::move(other.work_)),
      in_flight_(std::exchange(other.in_flight_, nullptr)) {}

ParkedTask& ParkedTask::operator=(ParkedTask&& other) noexcept {
  if (this != &other) {
    release();
    handler_ = std::move(other.handler_);
    work_ = std::move(other.work_);
    in_flight_ = std::exchange(other.in_flight_, nullptr);
  }
  return *this;
}

ParkedTask::~ParkedTask() {
  release();
}

void ParkedTask::set_in_flight(ParkService* service) {
  service->wake_begins();
  in_flight_ = service;
}

void ParkedTask::release() {
  handler_ = nullptr;
  work_ = asio::any_io_executor();
  if (auto* service = std::exchange(in_flight_, nullptr)) service->wake_ends();
}

void ParkedTask::resume(boost::system::error_code ec, Handoff how) {
  if (handler_) {
    auto resumption = [handler = std::move(handler_), ec]() mutable { std::move(handler)(ec); };
    // defer marks the resumption a continuation of the running step: on a worker of the task's
    // own context it is queued on that worker alone, and no other worker is woken for it. A task's
    // strand is entered only once the step has ended: deferred into the strand itself, it would be
    // run by whichever worker is still leaving the task's last step, which may be another one, at
    // once.
    if (how == Handoff::at_once) {
      // Runs inside this call when the strand is free and this is a worker of its context;
      // otherwise queued on the strand, or posted from outside the context.
      asio::dispatch(work_, std::move(resumption));
    } else if (how == Handoff::this_worker) {
      // The task's strand as the runtime makes it, holding work (see the constructor).
      using Tracked = decltype(asio::prefer(std::declval<asio::io_context::executor_type>(),
                                            asio::execution::outstanding_work.tracked));
      using Strand = asio::strand<Tracked>;
      if (const auto* strand = work_.target<Strand>()) {
        asio::defer(strand->get_inner_executor(),
                    [strand = *strand, resumption = std::move(resumption)]() mutable {
                      asio::dispatch(strand, std::move(resumption));
                    });
      } else {
        asio::defer(work_, std::move(resumption));
      }
    } else {
      asio::post(work_, std::move(resumption));
    }
  }
  release();
}

asio::awaitable<void> yield_to_scheduler() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

Wakeups& Wakeups::operator=(Wakeups&& other) noexcept {
  if (this != &other) {
    resume_all();
    tasks_ = std::move(other.tasks_);
    other.tasks_.clear();
    how_ = other.how_;
  }
  return *this;
}

void Wakeups::resume_all() {
  for (auto& task : tasks_) task.resume({}, how_);
  tasks_.clear();
}

Parking::~Parking() = default;

asio::awaitable<void> Parking::park_unless(std::function<bool()> ready) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto& service = asio::use_service<ParkService>(asio::query(executor, asio::execution::context));
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      [this, &executor, &service, &ready](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        start_park([h = std::move(handler)](boost::system::error_code ec) mutable { std::move(h)(ec); }, slot,
                   executor, service, ready);
      },
      asio::use_awaitable);
  // Woken, but cancelled before the task ran again: do not let the caller take anything.
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

void Parking::start_park(ParkedTask::Resume handler, asio::cancellation_slot slot,
                         const asio::any_io_executor& executor, ParkService& service,
                         const std::function<bool()>& ready) {
  const std::uint64_t id = next_id_.fetch_add(1);
  // The cancellation handler goes in before the task can be woken (possibly on another thread).
  // It runs where cancellation is emitted, on the task's executor, and may come after the task
  // was woken; then the entry is gone and it does nothing.
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
      if (auto self = weak.lock()) self->cancel(id);
    });
  }
  ParkedTask task(std::move(handler), executor);
  std::unique_lock lock(mutex);
  if (ready()) {
    lock.unlock();
    task.resume({});
    return;
  }
  // While its context shuts down the task is kept unlisted; it is destroyed with this state.
  const bool listed = service.enlist(*this);
  parked_.push_back(Entry{id, listed ? &service : nullptr, std::move(task)});
}

void Parking::cancel(std::uint64_t id) {
  std::unique_lock lock(mutex);
  auto it = std::find_if(parked_.begin(), parked_.end(), [id](const Entry& e) { return e.id == id; });
  if (it == parked_.end()) return;
  ParkedTask task = std::move(it->task);
  if (it->service) task.set_in_flight(it->service);
  parked_.erase(it);
  lock.unlock();
  task.resume(asio::error::operation_aborted);
}

Wakeups Parking::take_parked(Handoff how) {
  std::vector<ParkedTask> tasks;
  tasks.reserve(parked_.size());
  for (auto& entry : parked_) {
    if (entry.service) entry.task.set_in_flight(entry.service);
    tasks.push_back(std::move(entry.task));
  }
  parked_.clear();
  return Wakeups(std::move(tasks), how);
}

std::vector<Parking::Entry> Parking::take_entries_of(const ParkService* service) {
  std::vector<Entry> taken;
  auto keep = std::stable_partition(parked_.begin(), parked_.end(),
                                    [service](const Entry& e) { return e.service != service; });
  std::move(keep, parked_.end(), std::back_inserter(taken));
  parked_.erase(keep, parked_.end());
  return taken;
}

}  // namespace runtime::detail
