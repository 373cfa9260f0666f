#include "runtime/blocking.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <algorithm>

#include "runtime/named_thread.hpp"

namespace runtime {

namespace asio = boost::asio;

BlockingPool::BlockingPool(std::string name, std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    threads_.push_back(start_named_thread(name, [this](std::stop_token token) { serve(std::move(token)); }));
}

BlockingPool::~BlockingPool() {
  stop();
}

bool BlockingPool::submit(std::move_only_function<void(std::stop_token)> work, std::stop_source stop) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    queue_.push_back(Item{std::move(work), std::move(stop)});
  }
  wake_.notify_one();
  return true;
}

void BlockingPool::stop() {
  std::deque<Item> dropped;
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  // Dropped outside the lock: destroying work may wake the tasks that wait for it.
  dropped.clear();
  for (auto& thread : threads) thread.request_stop();
  threads.clear();  // joins
}

std::size_t BlockingPool::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void BlockingPool::serve(std::stop_token token) {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, token, [this] { return !queue_.empty(); })) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    {
      // The pool's stop reaches the work through the work's own token.
      const std::stop_callback relay(token, [&item] { item.stop.request_stop(); });
      item.work(item.stop.get_token());
    }
  }
}

namespace {

constexpr std::size_t kBlockingThreads = 2;

// The pool as a service of its execution context: shut down (stopped and joined) when the context
// is destroyed, before the context's handlers are.
class BlockingService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit BlockingService(asio::execution_context& context)
      : asio::execution_context::service(context), pool_("lf-blocking", kBlockingThreads) {}

  BlockingPool& pool() { return pool_; }

 private:
  void shutdown() override { pool_.stop(); }

  BlockingPool pool_;
};

asio::execution_context::id BlockingService::id;

}  // namespace

BlockingPool& blocking_pool_of(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  return asio::use_service<BlockingService>(context).pool();
}

}  // namespace runtime
