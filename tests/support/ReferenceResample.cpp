/*
 * Resamples a 24-bit picture in the plainest way, one tap at a time, as a yardstick for other
 * resamplers. ReferenceTaps lists the source pixels and weights of every output position along one
 * axis; ReferenceResample applies such a list across the rows, then another down the columns.
 * Intermediate values are worked out in long double and rounded to float at fixed points, so
 * changing the order of operations can change the resulting bytes.
 */
#include "ReferenceResample.h"

#include "Errors.h"

#include <cmath>
#include <cstdint>

namespace qvtest {

namespace {

using LD = long double;

// Not a floor: 2.5 gives 2, but -2.5 and -2.0 both give -3.
long long Lower(float v) { return static_cast<long long>(std::trunc(LD(v))) - (v < 0 ? 1 : 0); }
// The counterpart for the last candidate: 2.5 and 2.0 both give 1, -2.5 gives -2 and 0 gives -1.
long long Upper(float v) { return static_cast<long long>(std::trunc(LD(v))) - (v < 0 ? 0 : 1); }

// Mirror at pixel 0 on the left and at the outer border on the right; a candidate
// beyond the mirrored range takes the edge pixel on its own side.
int Mirror(long long j, int s)
{
    // Pixel 0 is not repeated: with s = 5, -1 gives 1 and -4 gives 4, while -5 falls back to 0.
    if (j < 0)
        return -j <= s - 1 ? static_cast<int>(-j) : 0;
    // Here the edge pixel is repeated: with s = 5, 5 gives 4, 6 gives 3 and 10 falls back to 4.
    if (j >= s)
        return 2LL * s - 1 - j >= 0 ? static_cast<int>(2LL * s - 1 - j) : s - 1;
    return static_cast<int>(j);
}

// Round half to even, written out rather than left to the floating-point mode.
std::uint8_t Byte(float v)
{
    if (v > 255.0f)
        return 255;
    if (v < 0.0f)
        return 0;
    const float lower = std::floor(v);
    const float frac = v - lower;
    int r = static_cast<int>(lower);
    // An exact half goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    if (frac > 0.5f || (frac == 0.5f && (r % 2) != 0))
        ++r;
    return static_cast<std::uint8_t>(r);
}

// Rounds to float once per tap, after the addition; the product is not rounded to float first.
float Sum(float sum, std::uint8_t byte, float weight) { return static_cast<float>(LD(sum) + LD(byte) * LD(weight)); }

}  // namespace

std::vector<std::vector<ReferenceTap>> ReferenceTaps(int sourceSize, int destSize, qv::FilterKernel kernel,
                                                     float support)
{
    // The first and last pixels of both sizes coincide: 5 to 9 gives 8 / 4 = 2, so output 8 sits
    // on source 4. A single source pixel has no such span.
    const float scale = sourceSize == 1 ? static_cast<float>(LD(destSize) / LD(sourceSize))
                                        : static_cast<float>(LD(destSize - 1) / LD(sourceSize - 1));
    const bool reducing = scale < 1.0f;
    // Happens when several pixels are reduced to one, as 0 / (sourceSize - 1) is 0.
    if (reducing && scale == 0.0f)
        throw qv::EZeroDivide();
    // Reducing widens the kernel and lowers its weights to match: 9 to 5 gives scale 0.5, so a
    // support of 1 becomes a window of 2 and each weight is halved.
    const float window = reducing ? static_cast<float>(LD(support) / LD(scale)) : support;
    const float stretch = reducing ? static_cast<float>(LD(1) / LD(scale)) : 1.0f;
    std::vector<std::vector<ReferenceTap>> all(static_cast<std::size_t>(destSize > 0 ? destSize : 0));
    for (int i = 0; i < destSize; ++i) {
        const float c = static_cast<float>(LD(i) / LD(scale));
        const long long first = Lower(static_cast<float>(LD(c) - LD(window)));
        const long long last = Upper(static_cast<float>(LD(c) + LD(window)));
        for (long long j = first; j <= last; ++j) {
            const float weight = reducing
                ? static_cast<float>(LD(kernel(static_cast<float>((LD(c) - LD(j)) / LD(stretch)))) / LD(stretch))
                : kernel(static_cast<float>(LD(c) - LD(j)));
            // Taps stay in candidate order, and mirrored ones are not merged with others of the
            // same index, since Sum rounds at every step.
            if (weight != 0)
                all[static_cast<std::size_t>(i)].push_back({Mirror(j, sourceSize), weight});
        }
    }
    return all;
}

qv::TBitmap ReferenceResample(const qv::TBitmap& source, int width, int height, qv::FilterKernel kernel, float support)
{
    const int sw = source.Width(), sh = source.Height();
    const auto across = ReferenceTaps(sw, width, kernel, support);
    std::vector<std::uint8_t> middle(static_cast<std::size_t>(width) * sh * 3);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int b = 0; b < 3; ++b) {
                float sum = 0;
                for (const ReferenceTap& t : across[static_cast<std::size_t>(x)])
                    sum = Sum(sum, source.ScanLine(y)[3 * t.Index + b], t.Weight);
                // Rounded to bytes between the passes, so doing the columns first could give other
                // results.
                middle[(static_cast<std::size_t>(y) * width + x) * 3 + b] = Byte(sum);
            }
        }
    }
    const auto down = ReferenceTaps(sh, height, kernel, support);
    qv::TBitmap result(width, height);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            for (int b = 0; b < 3; ++b) {
                float sum = 0;
                for (const ReferenceTap& t : down[static_cast<std::size_t>(y)])
                    sum = Sum(sum, middle[(static_cast<std::size_t>(t.Index) * width + x) * 3 + b], t.Weight);
                result.ScanLine(y)[3 * x + b] = Byte(sum);
            }
        }
    }
    return result;
}

float ReferenceHermite(float x)
{
    const LD t = std::fabs(static_cast<LD>(x));
    // Falls smoothly from 1 at 0 to 0 at 1; at 0.5 it is 0.25 * (1 - 3) + 1 = 0.5.
    return t < 1 ? static_cast<float>(t * t * (2 * t - 3) + 1) : 0.0f;
}

}  // namespace qvtest
