// convertToYuv420 (vector code where the processor has it) beside the plain
// loops, on a frame of gradients and edges with the row stride the GL
// library gives, at 640x480, 1280x720 and 1920x1080. Goal: a small share of
// a frame's drawing (bench/frame): at most 0.15 ms at 640x480.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/yuv_frame.h"

namespace {

template <void (*Convert)(const uint8_t*, size_t, int, int, uint8_t*)>
void convert(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const size_t stride = size_t(width) * 4;
    std::vector<uint8_t> pixels(stride * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t word = 0xFF000000u | uint32_t((x * 255 / width) << 16) | uint32_t(((x ^ y) & 0xFF) << 8) |
                                  uint32_t(y * 255 / height);
            std::memcpy(pixels.data() + size_t(y) * stride + size_t(x) * 4, &word, 4);
        }
    std::vector<uint8_t> out(yuvFrameBytes(width, height));
    for (auto _ : state) {
        Convert(pixels.data(), stride, width, height, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

}  // namespace

BENCHMARK(convert<convertToYuv420>)
    ->Name("convertToYuv420")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(convert<convertToYuv420Plain>)
    ->Name("convertToYuv420Plain")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
