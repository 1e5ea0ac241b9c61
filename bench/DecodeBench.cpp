// Decoding a colour photograph with libjpeg's own upsampling and colour conversion, and
// with ours (the scalar loop and the vector pass): the same bytes, side by side.

#include "Bitmap.h"
#include "JpegCodec.h"
#include "YccRows.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using qv::detail::YccRowsLevel;

// A 4:2:0 photograph of 6000 x 4000 at quality 92, made once: gradients, texture and
// grain, so that decoding it costs what a photograph's does.
const std::vector<std::uint8_t>& Photograph()
{
    static const std::vector<std::uint8_t> file = [] {
        constexpr int width = 6000, height = 4000;
        qv::TBitmap bitmap(width, height);
        std::mt19937 random(99);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < width; ++x) {
                const int grain = static_cast<int>(random() % 13) - 6;
                const int texture = ((x / 5) ^ (y / 7)) % 23;
                row[3 * x] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + grain + texture, 0, 255));
                row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(y * 200 / height + grain, 0, 255));
                row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp((x + y) / 40 + texture * 3 + grain, 0, 255));
            }
        }
        return qv::EncodeJpeg(bitmap, 92);
    }();
    return file;
}

class DropRows final : public qv::JpegRowSink {
public:
    int Begin(int, int) override { return 16; }
    void Rows(const std::uint8_t* const* rows, int) override { benchmark::DoNotOptimize(rows[0][0]); }
};

// range(0): 1 = libjpeg's own, 2 = our scalar loop, 3 = our vector pass.
void BM_DecodeColour(benchmark::State& state)
{
    const auto level = static_cast<YccRowsLevel>(state.range(0));
    if (!qv::detail::YccRowsLevelSupported(level)) {
        state.SkipWithError("not on this processor");
        return;
    }
    const std::vector<std::uint8_t>& file = Photograph();
    qv::detail::SetYccRowsLevel(level);
    for (auto _ : state) {
        DropRows rows;
        qv::DecodeJpegRows(file.data(), file.size(), qv::JpegColourReduction::None, rows);
    }
    qv::detail::SetYccRowsLevel(YccRowsLevel::Auto);
    state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}

}  // namespace

BENCHMARK(BM_DecodeColour)
    ->ArgName("pass")
    ->Arg(static_cast<int>(YccRowsLevel::Library))
    ->Arg(static_cast<int>(YccRowsLevel::Scalar))
    ->Arg(static_cast<int>(YccRowsLevel::Vector))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
