/*
 * Walks the resampler's instruction-set levels in table order and hands each supported one to the
 * caller's body, after making it the engine's current level. What ran and what was left out is
 * reported through VariantRuns, whose set of names is shared by the whole process and guarded by a
 * mutex. A level that is not supported is reported but never set.
 */
#include "Levels.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace qvtest {

using qv::detail::ResampleLevel;

bool VariantRuns(const char* name, bool supported, const char* needs)
{
    static std::mutex lock;
    static std::set<std::string> told;
    const std::lock_guard<std::mutex> guard(lock);
    if (told.insert(name).second) {
        if (supported)
            std::printf("variant %s: tested\n", name);
        else
            std::printf("variant %s: not tested, this processor lacks %s\n", name, needs);
        std::fflush(stdout);
    }
    return supported;
}

void ForEachResampleLevel(const std::function<void(ResampleLevel level, const char* name)>& body)
{
    struct Named {
        ResampleLevel Level;
        const char* Name;
        const char* Needs;
    };
    static const Named levels[] = {
        {ResampleLevel::Plain, "resampler plain", ""},
        {ResampleLevel::Avx2, "resampler avx2", "AVX2 or FMA"},
        {ResampleLevel::Avx512, "resampler avx512", "AVX-512 F, BW, DQ or VL"},
        {ResampleLevel::Avx512Vnni, "resampler avx512-vnni", "AVX-512 (with VNNI and VBMI)"},
    };
    // Auto is set back in a destructor so that it also returns when body throws out of the loop.
    struct AutoAfterwards {
        ~AutoAfterwards() { qv::detail::SetResampleLevel(ResampleLevel::Auto); }
    } restore;
    for (const Named& level : levels) {
        if (!VariantRuns(level.Name, qv::detail::ResampleLevelSupported(level.Level), level.Needs))
            continue;
        qv::detail::SetResampleLevel(level.Level);
        body(level.Level, level.Name);
    }
}

}  // namespace qvtest
