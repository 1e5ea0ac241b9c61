/*
 * Turns a requested level, shared by the whole process, into the inner loop to run. The processor
 * is probed only to answer support queries and to resolve Auto; the resolved level then gives the
 * group function and its lane count, which must agree.
 */
#include "ResampleLevel.h"

#include "GroupLoop.h"

#include <atomic>

namespace qv::detail {

namespace {

// Relaxed order is enough: the value publishes no other data.
std::atomic<int> gLevel{static_cast<int>(ResampleLevel::Auto)};

bool CpuHas(ResampleLevel level)
{
    __builtin_cpu_init();  // may run before the constructors that usually do this
    switch (level) {
    case ResampleLevel::Auto:
    case ResampleLevel::Plain:
        return true;
    case ResampleLevel::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case ResampleLevel::Avx512:
        // Each level includes the one below, so a missing FMA also rules out both AVX-512 levels.
        return CpuHas(ResampleLevel::Avx2) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    case ResampleLevel::Avx512Vnni:
        return CpuHas(ResampleLevel::Avx512) && __builtin_cpu_supports("avx512vnni") &&
            __builtin_cpu_supports("avx512vbmi");
    }
    return false;
}

}  // namespace

bool ResampleLevelSupported(ResampleLevel level) { return CpuHas(level); }

void SetResampleLevel(ResampleLevel level) { gLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

ResampleLevel ResolvedResampleLevel()
{
    const auto level = static_cast<ResampleLevel>(gLevel.load(std::memory_order_relaxed));
    // A forced level is returned unchecked, so callers ask ResampleLevelSupported first.
    if (level != ResampleLevel::Auto)
        return level;
    // Probed widest first, once per process.
    static const ResampleLevel best = CpuHas(ResampleLevel::Avx512Vnni) ? ResampleLevel::Avx512Vnni
        : CpuHas(ResampleLevel::Avx512)                                 ? ResampleLevel::Avx512
        : CpuHas(ResampleLevel::Avx2)                                   ? ResampleLevel::Avx2
                                                                        : ResampleLevel::Plain;
    return best;
}

GroupFunction GroupFor(ResampleLevel level)
{
    switch (level) {
    case ResampleLevel::Avx2:
        return GroupAvx2;
    case ResampleLevel::Avx512:
    // MakeRowFilter falls back to this loop when FlattenQuads declines the table.
    case ResampleLevel::Avx512Vnni:
        return GroupAvx512;
    default:
        // Null sends MakeRowFilter to TPlainRows.
        return nullptr;
    }
}

// Relies on the enumerators' numeric order; Avx512Vnni (5) gets 96 lanes, Avx2 (3) 48.
int GroupLanes(ResampleLevel level) { return level >= ResampleLevel::Avx512 ? kWideGroupLanes : kGroupLanes; }

}  // namespace qv::detail
