// Adding pictures to a selection one by one, as a drop of thousands does: the time per
// picture stays the same however many are already in it (the duplicate test is a hash
// lookup, not a walk of the list).

#include "Selection.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

void BM_SelectionAppend(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        qv::Selection selection;
        for (int i = 0; i < count; ++i)
            selection.Append("IMG_" + std::to_string(i) + ".JPG", std::make_shared<qv::TJPEGPic>());
        benchmark::DoNotOptimize(selection.Count());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_SelectionAppend)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
