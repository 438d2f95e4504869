// analyseSamples per block: time, and the heap allocations it makes (goal:
// under 2 µs, none).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "host/host_link.h"
#include "loop/analysis.h"
#include "state/scene_state.h"

SceneState sceneState;
const UBYTE* currentSampleBlock() { return nullptr; }

// Counting every allocation needs a replacement new/delete built on malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> allocations{0};
void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

static void analyseSamplesPerBlock(benchmark::State& state) {
    // Noise over the whole 16-bit range, so no branch is trained on silence.
    std::array<UBYTE, sampleBlockBytes> block{};
    std::mt19937 rng(5);
    for (auto& b : block) b = UBYTE(rng());
    sceneState = initialSceneState;
    long before = allocations.load();
    for (auto _ : state) {
        analyseSamples(sceneState, block.data());
        benchmark::DoNotOptimize(sceneState);
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = double(allocations.load() - before);
}
BENCHMARK(analyseSamplesPerBlock);

BENCHMARK_MAIN();
