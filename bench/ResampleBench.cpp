// Resampler speed: a photo reduced to a thumbnail, and a screen-size display picture.

#include "Bitmap.h"
#include "Kernels.h"
#include "Resample.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

namespace {

// Smooth gradients with mild noise, the usual content of a photograph.
qv::TBitmap PhotoLike(int width, int height)
{
    qv::TBitmap bmp(width, height);
    std::mt19937 rng(1234);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const int n = static_cast<int>(rng() % 7) - 3;
            row[3 * x] = static_cast<std::uint8_t>((x * 255 / width + n) & 255);
            row[3 * x + 1] = static_cast<std::uint8_t>((y * 255 / height + n) & 255);
            row[3 * x + 2] = static_cast<std::uint8_t>(((x + y) / 8 + n) & 255);
        }
    }
    return bmp;
}

void BM_Resample(benchmark::State& state)
{
    qv::TBitmap src = PhotoLike(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    qv::TBitmap dst(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    for (auto _ : state) {
        qv::ResampleBitmap(src, dst, qv::HermiteKernel, 3.0f);
        benchmark::DoNotOptimize(dst.Data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

}  // namespace

BENCHMARK(BM_Resample)->Args({6000, 4000, 100, 66})->Args({400, 300, 185, 185})->Unit(benchmark::kMillisecond);

// quiltview-bench links Google Benchmark without its main; this file is the one that has it.
BENCHMARK_MAIN();
