// The inner loop for any x86-64 processor, written with the compiler's generic vectors
// (two doubles a register). Slower than the AVX variants, which take over where present.

#include "ResampleGroup.h"

namespace qv::detail {

namespace {

constexpr int kLanes = 16 / 8;  // doubles per register
constexpr int kVectors = kGroupLanes / kLanes;
static_assert(kGroupLanes % kLanes == 0);

typedef double VD __attribute__((vector_size(16)));
typedef long long VL __attribute__((vector_size(16)));
typedef float VF __attribute__((vector_size(16 / 2)));
typedef int VI __attribute__((vector_size(16 / 2)));
typedef unsigned char VB __attribute__((vector_size(16 / 8)));

}  // namespace

std::uint64_t GroupSse2(const std::uint8_t* base, const std::ptrdiff_t* offsets, const double* weights,
                            int count, int /*exactUntil*/, std::uint8_t* out)
{
    // Bits of a double below single precision: 29. A single-precision midpoint has exactly
    // the top one of them set.
    const VL lowBits = VL{} + 0x1FFFFFFFLL;
    const VL halfway = VL{} + 0x10000000LL;

    VD acc[kVectors];
    VL flag[kVectors];
    for (int v = 0; v < kVectors; ++v) {
        acc[v] = VD{};
        flag[v] = VL{};
    }
    for (int k = 0; k < count; ++k) {
        const std::uint8_t* p = base + offsets[k];
        const VD w = VD{} + weights[k];
#pragma GCC unroll 24
        for (int v = 0; v < kVectors; ++v) {
            VB bytes;
            __builtin_memcpy(&bytes, p + v * kLanes, sizeof bytes);
            const VD x = __builtin_convertvector(__builtin_convertvector(bytes, VI), VD);
            // byte * weight is exact in double (8 + 24 significant bits).
            const VD s = acc[v] + x * w;
            flag[v] |= ((VL)s & lowBits) == halfway;
            acc[v] = __builtin_convertvector(__builtin_convertvector(s, VF), VD);
        }
    }

    // Adding and removing 1.5 * 2^52 rounds 0..255 to an integer, ties to even.
    const VD magic = VD{} + 6755399441055744.0;
    std::uint64_t flagged = 0;
    for (int v = 0; v < kVectors; ++v) {
        VD r = acc[v];
        r = r > 255.0 ? VD{} + 255.0 : r;
        r = r < 0.0 ? VD{} : r;
        r = (r + magic) - magic;
        const VI q = __builtin_convertvector(r, VI);
        for (int l = 0; l < kLanes; ++l) {
            out[v * kLanes + l] = static_cast<std::uint8_t>(q[l]);
            if (flag[v][l])
                flagged |= std::uint64_t{1} << (v * kLanes + l);
        }
    }
    return flagged;
}

}  // namespace qv::detail
