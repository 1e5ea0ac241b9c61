// Resampler speed: a photo reduced to a thumbnail, and a screen-size display picture; the
// thumbnail of a photo turned upright while its rows stream in.

#include "Bitmap.h"
#include "Kernels.h"
#include "Resample.h"
#include "ResampleLevel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

// A photo's stored rows, pushed as a decoder pushes them (PreferredRows at a time), to the
// thumbnail of the upright picture: 100 wide, the height in proportion. range(0): the EXIF
// orientation 1..8; range(1): the inner loop, as for BM_Resample; range(2): where the rows
// come from: 0, a whole 6000 x 4000 bitmap in memory (as BM_Resample reads its source); 1,
// a strip of 32 rows that stays in the cache, as a decoder's freshly decoded rows do (the
// strip repeats down the picture).
void BM_StreamTurned(benchmark::State& state)
{
    using qv::detail::ResampleLevel;
    const auto orientation = static_cast<qv::Orientation>(state.range(0));
    const auto level = static_cast<ResampleLevel>(state.range(1));
    if (!qv::detail::ResampleLevelSupported(level)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    qv::detail::SetResampleLevel(level);
    static const char* const kNames[] = {"auto", "plain", "", "avx2", "avx512", "avx512-vnni"};
    state.SetLabel(std::string(kNames[state.range(1)]) + (state.range(2) ? ", rows in cache" : ", rows in memory"));
    constexpr int kWidth = 6000, kHeight = 4000, kStrip = 32;
    static const qv::TBitmap photo = PhotoLike(kWidth, kHeight);
    static const qv::TBitmap strip = PhotoLike(kWidth, kStrip);
    const qv::PictureSize upright = qv::UprightSize(kWidth, kHeight, orientation);
    qv::TBitmap dst(100, upright.Height * 100 / upright.Width);
    std::vector<const std::uint8_t*> rows(kHeight);
    for (int y = 0; y < kHeight; ++y)
        rows[static_cast<std::size_t>(y)] = state.range(2) ? strip.ScanLine(y % kStrip) : photo.ScanLine(y);
    for (auto _ : state) {
        qv::TStreamResampler resampler(kWidth, kHeight, dst.Width(), dst.Height(), qv::HermiteKernel, 3.0f,
                                       orientation);
        const int batch = resampler.PreferredRows();
        for (int y = 0; y < kHeight; y += batch)
            resampler.PushRows(rows.data() + y, std::min(batch, kHeight - y));
        resampler.Finish(dst);
        benchmark::DoNotOptimize(dst.Data());
    }
    qv::detail::SetResampleLevel(ResampleLevel::Auto);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void StreamTurnedCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"orientation", "loop", "cached"});
    for (int cached : {0, 1})
        for (int level : {0, 1, 3, 4, 5})
            for (int orientation = 1; orientation <= 8; ++orientation)
                b->Args({orientation, level, cached});
}

// A responsive page's two thumbnails of a 6000 x 4000 photograph, its rows a strip in the
// cache as a decoder's are: range(0) 0, the 100-pixel thumbnail alone; 1, it and the
// 200-pixel one from two resamplers, each with its own horizontal pass; 2, both from one
// resampler with two destinations, the rows turned once.
void BM_ThumbnailAndSharp(benchmark::State& state)
{
    constexpr int kWidth = 6000, kHeight = 4000, kStrip = 32;
    static const qv::TBitmap strip = PhotoLike(kWidth, kStrip);
    static const char* const kNames[] = {"thumbnail alone", "two resamplers", "one, two destinations"};
    state.SetLabel(kNames[state.range(0)]);
    const std::vector<qv::PictureSize> sizes = {{100, 66}, {200, 133}};
    std::vector<qv::TBitmap> made;
    for (const qv::PictureSize& size : sizes)
        made.emplace_back(size.Width, size.Height);
    std::vector<const std::uint8_t*> rows(kHeight);
    for (int y = 0; y < kHeight; ++y)
        rows[static_cast<std::size_t>(y)] = strip.ScanLine(y % kStrip);
    const auto push = [&](qv::TStreamResampler& resampler) {
        const int batch = resampler.PreferredRows();
        for (int y = 0; y < kHeight; y += batch)
            resampler.PushRows(rows.data() + y, std::min(batch, kHeight - y));
    };
    for (auto _ : state) {
        if (state.range(0) == 2) {
            qv::TStreamResampler both(kWidth, kHeight, sizes, qv::HermiteKernel, 3.0f);
            push(both);
            both.Finish(made[0], 0);
            both.Finish(made[1], 1);
        } else {
            std::vector<std::unique_ptr<qv::TStreamResampler>> each;
            for (std::size_t k = 0; k < (state.range(0) == 1 ? 2u : 1u); ++k)
                each.push_back(std::make_unique<qv::TStreamResampler>(kWidth, kHeight, sizes[k].Width, sizes[k].Height,
                                                                      qv::HermiteKernel, 3.0f));
            const int batch = each.front()->PreferredRows();
            for (int y = 0; y < kHeight; y += batch)
                for (const auto& resampler : each)
                    resampler->PushRows(rows.data() + y, std::min(batch, kHeight - y));
            for (std::size_t k = 0; k < each.size(); ++k)
                each[k]->Finish(made[k]);
        }
        benchmark::DoNotOptimize(made[0].Data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BM_ThumbnailAndSharp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Resample)->Apply(ResampleCases)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_StreamTurned)->Apply(StreamTurnedCases)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// quiltview-bench links Google Benchmark without its main; this file is the one that has it.
BENCHMARK_MAIN();
