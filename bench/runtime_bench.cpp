// The runtime's primitives on the sizes the controller uses: its event channel (capacity 1024,
// a few receivers) and the queue from a dedicated receive thread to a task.
#include "runtime/broadcast.hpp"
#include "runtime/queue.hpp"
#include "runtime/runtime.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <thread>

namespace {

namespace asio = boost::asio;

// One event sent and read by every receiver, all without waiting.
void BM_BroadcastSendAndRead(benchmark::State& state) {
  auto [tx, first] = runtime::broadcast_channel<std::uint64_t>(1024);
  std::vector<runtime::BroadcastReceiver<std::uint64_t>> receivers;
  receivers.push_back(std::move(first));
  for (int i = 1; i < state.range(0); ++i) receivers.push_back(tx.subscribe());
  std::uint64_t n = 0;
  for (auto _ : state) {
    tx.send(n++);
    for (auto& rx : receivers) benchmark::DoNotOptimize(rx.try_recv());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadcastSendAndRead)->Arg(1)->Arg(4);

// A dedicated thread pushes; a task on the runtime pops, parking whenever the queue runs dry.
void BM_QueueThreadToTask(benchmark::State& state) {
  runtime::Runtime rt(2);
  constexpr int kBatch = 10000;
  for (auto _ : state) {
    auto [tx, rx] = runtime::unbounded_queue<int>();
    std::jthread producer([sender = std::move(tx)]() mutable {
      for (int i = 0; i < kBatch; ++i) sender.push(i);
    });
    auto popped = runtime::block_on(rt, [](runtime::QueueReceiver<int> q) -> asio::awaitable<int> {
      int count = 0;
      while (co_await q.pop()) ++count;
      co_return count;
    }(std::move(rx)));
    benchmark::DoNotOptimize(popped);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_QueueThreadToTask)->Unit(benchmark::kMillisecond)->UseRealTime();

// Round trip: a task parked on a one-item exchange is woken from another thread and answers.
void BM_WakeParkedTaskRoundTrip(benchmark::State& state) {
  runtime::Runtime rt(2);
  auto [to_task, task_rx] = runtime::unbounded_queue<int>();
  auto [to_bench, bench_rx] = runtime::unbounded_queue<int>();
  rt.spawn([](runtime::QueueReceiver<int> in, runtime::QueueSender<int> out) -> asio::awaitable<void> {
    while (auto v = co_await in.pop()) out.push(*v);
  }(std::move(task_rx), std::move(to_bench)));
  for (auto _ : state) {
    to_task.push(1);
    std::optional<int> back;
    while (!(back = bench_rx.try_pop())) std::this_thread::yield();
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_WakeParkedTaskRoundTrip)->UseRealTime();

}  // namespace
