// ResampleBitmap against a direct reading of the definition: for each output pixel the
// candidate window is walked afresh, weights come straight from the kernel, and every
// accumulation step rounds an extended-precision sum to single precision. No tap lists,
// no tables, nothing shared with the library beyond the kernel itself.

#include "Bitmap.h"
#include "Kernels.h"
#include "Resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace qv;

namespace {

using LD = long double;

struct Axis {
    int S;
    int D;
    float Scale;
    float W;
    float F;
    bool Reducing;
};

Axis MakeAxis(int s, int d, float support)
{
    Axis a{s, d, 0, 0, 0, false};
    a.Scale = s == 1 ? static_cast<float>(LD(d) / LD(s)) : static_cast<float>(LD(d - 1) / LD(s - 1));
    a.Reducing = a.Scale < 1.0f;
    if (a.Reducing) {
        a.W = static_cast<float>(LD(support) / LD(a.Scale));
        a.F = static_cast<float>(LD(1) / LD(a.Scale));
    } else {
        a.W = support;
    }
    return a;
}

long long Lower(float v) { return static_cast<long long>(std::trunc(LD(v))) - (v < 0 ? 1 : 0); }
long long Upper(float v) { return static_cast<long long>(std::trunc(LD(v))) - (v < 0 ? 0 : 1); }

// Mirror at pixel 0 on the left and at the outer border on the right; a candidate
// beyond the mirrored range takes the edge pixel on its own side.
int Mirror(long long j, int s)
{
    if (j < 0)
        return -j <= s - 1 ? static_cast<int>(-j) : 0;
    if (j >= s)
        return 2LL * s - 1 - j >= 0 ? static_cast<int>(2LL * s - 1 - j) : s - 1;
    return static_cast<int>(j);
}

std::uint8_t Byte(float v)
{
    if (v > 255.0f)
        return 255;
    if (v < 0.0f)
        return 0;
    const float lower = std::floor(v);
    const float frac = v - lower;
    int r = static_cast<int>(lower);
    if (frac > 0.5f || (frac == 0.5f && (r % 2) != 0))
        ++r;
    return static_cast<std::uint8_t>(r);
}

// Output pixel i on one axis; pixel(j) gives the 3 bytes of source index j.
template <class Pixel>
void ReferencePixel(const Axis& a, int i, FilterKernel kernel, Pixel pixel, std::uint8_t* out)
{
    float sum[3] = {0, 0, 0};
    const float c = static_cast<float>(LD(i) / LD(a.Scale));
    const long long first = Lower(static_cast<float>(LD(c) - LD(a.W)));
    const long long last = Upper(static_cast<float>(LD(c) + LD(a.W)));
    for (long long j = first; j <= last; ++j) {
        float weight;
        if (a.Reducing)
            weight = static_cast<float>(LD(kernel(static_cast<float>((LD(c) - LD(j)) / LD(a.F)))) / LD(a.F));
        else
            weight = kernel(static_cast<float>(LD(c) - LD(j)));
        if (weight == 0)
            continue;
        const std::uint8_t* p = pixel(Mirror(j, a.S));
        for (int b = 0; b < 3; ++b)
            sum[b] = static_cast<float>(LD(sum[b]) + LD(p[b]) * LD(weight));
    }
    for (int b = 0; b < 3; ++b)
        out[b] = Byte(sum[b]);
}

// Sizes must not make an axis scale 0 or negative.
TBitmap Reference(const TBitmap& src, int dw, int dh, FilterKernel kernel, float support)
{
    const int sw = src.Width(), sh = src.Height();
    const Axis h = MakeAxis(sw, dw, support);
    const Axis v = MakeAxis(sh, dh, support);
    std::vector<std::uint8_t> mid(static_cast<std::size_t>(dw) * sh * 3);
    for (int y = 0; y < sh; ++y)
        for (int i = 0; i < dw; ++i)
            ReferencePixel(h, i, kernel,
                           [&](int j) { return src.ScanLine(y) + 3 * j; },
                           &mid[(static_cast<std::size_t>(y) * dw + i) * 3]);
    TBitmap dst(dw, dh);
    for (int x = 0; x < dw; ++x)
        for (int i = 0; i < dh; ++i)
            ReferencePixel(v, i, kernel,
                           [&](int j) { return &mid[(static_cast<std::size_t>(j) * dw + x) * 3]; },
                           dst.ScanLine(i) + 3 * x);
    return dst;
}

// Random bytes, or smooth gradients with noise, or long runs of one value: the sums of
// the last two come close to whole and half numbers far more often than noise does.
TBitmap RandomImage(int w, int h, std::mt19937& rng)
{
    TBitmap bmp(w, h);
    const int style = static_cast<int>(rng() % 3);
    const int base = static_cast<int>(rng() % 256);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < 3 * w; ++x) {
            int v;
            if (style == 0)
                v = static_cast<int>(rng() % 256);
            else if (style == 1)
                v = (base + x / 3 + 2 * y + static_cast<int>(rng() % 9)) % 256;
            else
                v = ((x / 3 / 17 + y / 13) % 2) ? base : 255 - base;
            row[x] = static_cast<std::uint8_t>(v);
        }
    }
    return bmp;
}

int RandomSize(std::mt19937& rng)
{
    // Small sizes are where the edges and the S = 1 rule live; keep plenty of them.
    return (rng() % 4 == 0) ? 1 + static_cast<int>(rng() % 5) : 1 + static_cast<int>(rng() % 300);
}

int RandomTarget(int source, std::mt19937& rng)
{
    for (;;) {
        const int d = RandomSize(rng);
        if (d >= 2 || source == 1)  // a destination of 1 from 2 or more is a failure case
            return d;
    }
}

void ExpectSame(TBitmap src, int dw, int dh, FilterKernel kernel, float support)
{
    const TBitmap expected = Reference(src, dw, dh, kernel, support);
    TBitmap dst(dw, dh);
    ResampleBitmap(src, dst, kernel, support);
    ASSERT_EQ(dst.Width(), dw);
    ASSERT_EQ(dst.Height(), dh);
    std::size_t diffs = 0, firstDiff = 0;
    for (std::size_t k = 0; k < dst.ByteSize(); ++k)
        if (dst.Data()[k] != expected.Data()[k] && diffs++ == 0)
            firstDiff = k;
    ASSERT_EQ(diffs, 0u) << src.Width() << "x" << src.Height() << " -> " << dw << "x" << dh << ": first at byte "
                         << firstDiff << " got " << int(dst.Data()[firstDiff]) << " expected "
                         << int(expected.Data()[firstDiff]);
}

}  // namespace

TEST(Differential, RandomSizesAndContents)
{
    std::mt19937 rng(20261215);
    for (int round = 0; round < 120; ++round) {
        const int sw = RandomSize(rng), sh = RandomSize(rng);
        const int dw = RandomTarget(sw, rng), dh = RandomTarget(sh, rng);
        SCOPED_TRACE(round);
        ExpectSame(RandomImage(sw, sh, rng), dw, dh, HermiteKernel, 3.0f);
    }
}

TEST(Differential, ReductionsToThumbnailWidth)
{
    std::mt19937 rng(7);
    for (auto [sw, sh] : {std::pair{300, 200}, std::pair{299, 211}, std::pair{101, 300}, std::pair{250, 250}}) {
        const int dh = static_cast<int>(static_cast<long long>(sh) * 100 / sw);
        ExpectSame(RandomImage(sw, sh, rng), 100, std::max(dh, 2), HermiteKernel, 3.0f);
    }
}

TEST(Differential, OtherKernels)
{
    std::mt19937 rng(99);
    for (const KernelEntry& e : KernelTable) {
        for (int round = 0; round < 6; ++round) {
            const int sw = RandomSize(rng) % 60 + 1, sh = RandomSize(rng) % 60 + 1;
            const int dw = RandomTarget(sw, rng), dh = RandomTarget(sh, rng);
            SCOPED_TRACE(e.Name);
            ExpectSame(RandomImage(sw, sh, rng), dw, dh, e.Kernel, round % 2 ? 3.0f : e.Support);
        }
    }
}

TEST(Differential, PhotoSizeReductions)
{
    std::mt19937 rng(4000);
    ExpectSame(RandomImage(4000, 3000, rng), 100, 75, HermiteKernel, 3.0f);
    ExpectSame(RandomImage(3000, 4000, rng), 100, 133, HermiteKernel, 3.0f);
}
