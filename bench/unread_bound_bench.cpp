// The I/O thread's step for each chunk a peer of the upper-server link or
// the GPRS registration socket sends: the count under the unread bound and
// the copy handed on, with hand-over callables the size of the link's
// (its owner, a weak pointer, the invoker, the connection id). The copy
// goes into a slot as a post would take it. Reported: the time per chunk
// and the heap allocations per chunk (the copy is one).
//
//   build/release/bench/unread_bound_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/tcp_server.h"
#include "platform/tcp_unread_bound.h"

namespace {
std::atomic<size_t> allocations{0};
}  // namespace

// Counting replacements of the global allocation functions. Kept out of
// line: inlined, GCC takes the free of the replaced delete for a mismatch.
[[gnu::noinline]] void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

void BM_Receive(benchmark::State& state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  platform::Tcp_Server tcp(platform::Tcp_Server_Handler{});  // not started: nothing is closed here
  platform::Tcp_Unread_Bound unread(64 * 1024);
  constexpr platform::Tcp_Connection_Id Id = 1;
  unread.Track(Id);
  const std::vector<uint8_t> bytes(chunk, 0x55);
  const auto owner = std::make_shared<bool>(true);
  const std::weak_ptr<bool> alive = owner;
  void* gui = &tcp;
  std::vector<uint8_t> slot;
  const size_t before = allocations.load();
  for (auto _ : state) {
    unread.Receive(
        tcp, Id, bytes,
        [&slot, alive, gui, id = Id](std::vector<uint8_t> copy) {
          benchmark::DoNotOptimize(gui);
          benchmark::DoNotOptimize(id);
          slot = std::move(copy);
        },
        [alive, gui, id = Id] {
          benchmark::DoNotOptimize(gui);
          benchmark::DoNotOptimize(id);
        });
    unread.Read(Id, chunk);
    benchmark::DoNotOptimize(slot.data());
  }
  state.counters["allocations_per_chunk"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk));
}
BENCHMARK(BM_Receive)->Arg(30)->Arg(1460)->Arg(64 * 1024);

}  // namespace

BENCHMARK_MAIN();
