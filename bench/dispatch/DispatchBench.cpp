// Costs of the dispatch primitives daemons lean on: queueing an empty block on a serial queue,
// a sync round trip, a cross-thread hop, and how late timers fire.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/Timer.h"

namespace {

using namespace std::chrono_literals;
using platform::Queue;

void BM_AsyncEmptyBlockOnSerialQueue(benchmark::State& state) {
    static Queue queue = Queue::serial("bench.async");
    for (auto _ : state) queue.async([] {});
    queue.sync([] {});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AsyncEmptyBlockOnSerialQueue)->Threads(1)->Threads(4)->UseRealTime();

// The producer's side alone: the queue is suspended, so no drain competes for the lock.
void BM_AsyncEnqueueOnSuspendedQueue(benchmark::State& state) {
    Queue queue = Queue::serial("bench.enqueue");
    queue.suspend();
    for (auto _ : state) queue.async([] {});
    queue.resume();  // after the timed loop
    queue.sync([] {});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AsyncEnqueueOnSuspendedQueue);

void BM_SyncOnIdleSerialQueue(benchmark::State& state) {
    Queue queue = Queue::serial("bench.sync");
    for (auto _ : state) queue.sync([] {});
}
BENCHMARK(BM_SyncOnIdleSerialQueue);

// A queue behind a serial target takes the hand-over path: a worker reaches the item and parks.
void BM_SyncThroughTargetHierarchy(benchmark::State& state) {
    Queue target = Queue::serial("bench.target");
    Queue child = Queue::serialTargeting("bench.child", target);
    child.activate();
    for (auto _ : state) child.sync([] {});
}
BENCHMARK(BM_SyncThroughTargetHierarchy)->UseRealTime();

void BM_AsyncRoundTripToAnotherThread(benchmark::State& state) {
    Queue queue = Queue::serial("bench.hop");
    platform::Semaphore done;
    for (auto _ : state) {
        queue.async([&] { done.signal(); });
        done.wait();
    }
}
BENCHMARK(BM_AsyncRoundTripToAnotherThread)->UseRealTime();

void BM_DataAddCoalescing(benchmark::State& state) {
    Queue queue = Queue::serial("bench.data");
    std::atomic<std::uint64_t> total{0};
    platform::Source source = platform::Source::dataAdd(queue);
    source.setEventHandler([&] { total += source.data(); });
    source.activate();
    for (auto _ : state) source.mergeData(1);
    while (total.load() != static_cast<std::uint64_t>(state.iterations())) queue.sync([] {});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataAddCoalescing)->UseRealTime();

// Lateness of one-shot timers on each clock: how long after its deadline the handler starts.
void BM_TimerLateness(benchmark::State& state) {
    const auto clock = static_cast<platform::Clock>(state.range(0));
    Queue queue = Queue::serial("bench.timer");
    std::vector<double> lateMicros;
    for (auto _ : state) {
        platform::Semaphore fired;
        std::int64_t firedAt = 0;
        const platform::Deadline deadline = platform::Deadline::after(1ms, clock);
        platform::Timer timer(queue, clock);
        timer.setHandler([&] {
            firedAt = platform::clockNow(clock);
            fired.signal();
        });
        timer.schedule(deadline, platform::Duration::zero());
        timer.activate();
        fired.wait();
        lateMicros.push_back(static_cast<double>(firedAt - deadline.nanos) / 1000.0);
    }
    std::sort(lateMicros.begin(), lateMicros.end());
    double sum = 0;
    for (double late : lateMicros) sum += late;
    state.counters["late_us_mean"] = sum / static_cast<double>(lateMicros.size());
    state.counters["late_us_p50"] = lateMicros[lateMicros.size() / 2];
    state.counters["late_us_p99"] = lateMicros[lateMicros.size() * 99 / 100];
    state.counters["late_us_max"] = lateMicros.back();
}
BENCHMARK(BM_TimerLateness)->Arg(0)->Arg(1)->Arg(2)->Iterations(500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
