#pragma once
// Cores for heavy work (decoding, scaling). A thread that would start a helper asks for a
// core first and gets one only when nobody is using it: one large picture on an idle
// machine is scaled on a second core while it is decoded, while a run whose workers
// already use every core it may use starts no extra threads.

#include <atomic>

namespace qv {

class CoreBudget {
public:
    // `cores` below 1 counts as 1.
    explicit CoreBudget(int cores);
    CoreBudget(const CoreBudget&) = delete;
    CoreBudget& operator=(const CoreBudget&) = delete;

    // The machine's cores, shared by everything that was given no budget of its own.
    static CoreBudget& Machine();

    int Cores() const { return cores_; }
    // Cores in use now.
    int Used() const { return used_.load(std::memory_order_relaxed); }

private:
    friend class CoreHold;
    const int cores_;
    std::atomic<int> used_{0};
};

// One core of a budget, given back when the hold ends.
class CoreHold {
public:
    enum class Kind {
        Always,  // a thread that works anyway: counted even beyond the budget
        IfFree,  // a helper: held only when a core is free
    };
    CoreHold() = default;
    CoreHold(CoreBudget& budget, Kind kind);
    ~CoreHold();
    CoreHold(CoreHold&& other) noexcept;
    CoreHold& operator=(CoreHold&& other) noexcept;
    CoreHold(const CoreHold&) = delete;
    CoreHold& operator=(const CoreHold&) = delete;

    bool Held() const { return budget_ != nullptr; }

private:
    void Release();
    CoreBudget* budget_ = nullptr;
};

}  // namespace qv
