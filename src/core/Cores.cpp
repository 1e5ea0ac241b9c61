/*
 * Counts the cores in use in one atomic counter: a CoreHold adds one when it takes a core and
 * subtracts it on release, so a budget must outlive its holds.
 */
#include "Cores.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace qv {

CoreBudget::CoreBudget(int cores) : cores_(std::max(cores, 1)) {}

CoreBudget& CoreBudget::Machine()
{
    // hardware_concurrency may return 0 when the count is unknown; the constructor makes that 1.
    static CoreBudget machine(static_cast<int>(std::thread::hardware_concurrency()));
    return machine;
}

CoreHold::CoreHold(CoreBudget& budget, Kind kind)
{
    if (kind == Kind::Always) {
        budget.used_.fetch_add(1, std::memory_order_relaxed);
        budget_ = &budget;
        return;
    }
    // A failed exchange reloads `used`, so the limit is tested again before each retry.
    for (int used = budget.used_.load(std::memory_order_relaxed); used < budget.cores_;) {
        if (budget.used_.compare_exchange_weak(used, used + 1, std::memory_order_relaxed)) {
            budget_ = &budget;
            return;
        }
    }
}

CoreHold::~CoreHold() { Release(); }

CoreHold::CoreHold(CoreHold&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)) {}

CoreHold& CoreHold::operator=(CoreHold&& other) noexcept
{
    if (this != &other) {
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
    }
    return *this;
}

void CoreHold::Release()
{
    if (budget_ != nullptr)
        budget_->used_.fetch_sub(1, std::memory_order_relaxed);
    budget_ = nullptr;
}

}  // namespace qv
