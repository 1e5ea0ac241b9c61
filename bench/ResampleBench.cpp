// Resampler speed: a photo reduced to a thumbnail, and a screen-size display picture.

#include "Bitmap.h"
#include "Kernels.h"
#include "Resample.h"
#include "ResampleLevel.h"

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

// range(4): the inner loop, as qv::detail::ResampleLevel (0 = the best this processor has,
// 1 = the straightforward extended-precision loop, 3 = AVX2, 4 = AVX-512, 5 = AVX-512 with
// VNNI for the rows).
void BM_Resample(benchmark::State& state)
{
    using qv::detail::ResampleLevel;
    const auto level = static_cast<ResampleLevel>(state.range(4));
    if (!qv::detail::ResampleLevelSupported(level)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    qv::detail::SetResampleLevel(level);
    static const char* const kNames[] = {"auto", "plain", "", "avx2", "avx512", "avx512-vnni"};
    state.SetLabel(kNames[state.range(4)]);
    qv::TBitmap src = PhotoLike(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    qv::TBitmap dst(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    for (auto _ : state) {
        qv::ResampleBitmap(src, dst, qv::HermiteKernel, 3.0f);
        benchmark::DoNotOptimize(dst.Data());
    }
    qv::detail::SetResampleLevel(ResampleLevel::Auto);
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

void ResampleCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"sw", "sh", "dw", "dh", "loop"});
    for (int level : {0, 1, 3, 4, 5}) {
        b->Args({6000, 4000, 100, 66, level});
        b->Args({400, 300, 185, 185, level});
    }
}

}  // namespace

BENCHMARK(BM_Resample)->Apply(ResampleCases)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// quiltview-bench links Google Benchmark without its main; this file is the one that has it.
BENCHMARK_MAIN();
