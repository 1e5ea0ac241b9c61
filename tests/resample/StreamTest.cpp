#include "Bitmap.h"
#include "Errors.h"
#include "Kernels.h"
#include "Resample.h"
#include "ResampleLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

using namespace qv;

namespace {

TBitmap Noise(int width, int height, unsigned seed)
{
    TBitmap bmp(width, height);
    std::mt19937 rng(seed);
    for (std::size_t k = 0; k < bmp.ByteSize(); ++k)
        bmp.Data()[k] = static_cast<std::uint8_t>(rng() % 256);
    return bmp;
}

// Feeds `src` to a stream resampler in batches of the given sizes, cycling through them.
TBitmap Streamed(const TBitmap& src, int dw, int dh, const std::vector<int>& batches)
{
    TStreamResampler resampler(src.Width(), src.Height(), dw, dh, HermiteKernel, 3.0f);
    int y = 0;
    for (std::size_t b = 0; y < src.Height(); ++b) {
        const int n = std::min(batches[b % batches.size()], src.Height() - y);
        std::vector<const std::uint8_t*> rows;
        for (int k = 0; k < n; ++k)
            rows.push_back(src.ScanLine(y + k));
        resampler.PushRows(rows.data(), n);
        y += n;
    }
    TBitmap dst(dw, dh);
    resampler.Finish(dst);
    return dst;
}

}  // namespace

TEST(StreamResampler, AnyBatchingGivesResampleBitmapsBytes)
{
    const std::vector<std::vector<int>> batchings = {{1}, {5}, {16}, {32}, {33}, {7, 40, 1, 16}, {100000}};
    struct Size {
        int Sw, Sh, Dw, Dh;
    };
    const Size sizes[] = {{300, 97, 100, 32}, {61, 45, 185, 140}, {1, 40, 5, 20}, {40, 1, 20, 1}, {250, 70, 0, 20}};
    for (const auto level : {detail::ResampleLevel::Plain, detail::ResampleLevel::Avx2, detail::ResampleLevel::Avx512,
                             detail::ResampleLevel::Avx512Vnni}) {
        if (!detail::ResampleLevelSupported(level))
            continue;
        detail::SetResampleLevel(level);
        for (const Size& s : sizes) {
            TBitmap src = Noise(s.Sw, s.Sh, static_cast<unsigned>(s.Sw * 7 + s.Sh));
            TBitmap whole(s.Dw, s.Dh);
            ResampleBitmap(src, whole, HermiteKernel, 3.0f);
            for (const auto& batches : batchings)
                EXPECT_EQ(Streamed(src, s.Dw, s.Dh, batches), whole)
                    << "level " << int(level) << ", " << s.Sw << "x" << s.Sh << " in batches of " << batches[0];
        }
    }
    detail::SetResampleLevel(detail::ResampleLevel::Auto);
}

TEST(StreamResampler, FailuresComeWhereResampleBitmapHasThem)
{
    // Before the horizontal pass: in the constructor.
    EXPECT_THROW(TStreamResampler(0, 5, 10, 10, HermiteKernel, 3.0f), EBitmapError);
    EXPECT_THROW(TStreamResampler(6, 4, 1, 4, HermiteKernel, 3.0f), EZeroDivide);
    // After it: in Finish, with the rows already filtered.
    const TBitmap src = Noise(6, 4, 1);
    std::vector<const std::uint8_t*> rows;
    for (int y = 0; y < 4; ++y)
        rows.push_back(src.ScanLine(y));
    {
        TStreamResampler r(6, 4, 3, 1, HermiteKernel, 3.0f);
        r.PushRows(rows.data(), 4);
        TBitmap dst = Noise(3, 1, 2);
        const TBitmap before = dst;
        EXPECT_THROW(r.Finish(dst), EZeroDivide);
        EXPECT_EQ(dst, before);
    }
    {
        TStreamResampler r(6, 4, 3, 0, HermiteKernel, 3.0f);
        r.PushRows(rows.data(), 4);
        TBitmap dst(3, 0);
        try {
            r.Finish(dst);
            ADD_FAILURE() << "no failure";
        } catch (const EBitmapError& e) {
            EXPECT_STREQ(e.what(), "Scan line index out of range");
        }
    }
}

TEST(StreamResampler, RowCountsAndDestinationSizeAreChecked)
{
    const TBitmap src = Noise(8, 3, 3);
    std::vector<const std::uint8_t*> rows = {src.ScanLine(0), src.ScanLine(1), src.ScanLine(2), src.ScanLine(0)};
    {
        TStreamResampler r(8, 3, 4, 2, HermiteKernel, 3.0f);
        EXPECT_THROW(r.PushRows(rows.data(), 4), std::logic_error);
        r.PushRows(rows.data(), 2);
        TBitmap dst(4, 2);
        EXPECT_THROW(r.Finish(dst), std::logic_error);  // one row short
        r.PushRows(rows.data() + 2, 1);
        TBitmap wrong(4, 3);
        EXPECT_THROW(r.Finish(wrong), std::logic_error);
        r.Finish(dst);
        TBitmap expected(4, 2);
        TBitmap copy = src;
        ResampleBitmap(copy, expected, HermiteKernel, 3.0f);
        EXPECT_EQ(dst, expected);
    }
}
