#pragma once
// Working memory that decoding needs again for every picture: coefficient arrays of
// progressive files, strips of rows, planes. Fresh from the system, every 4 KiB of such a
// block costs a page fault and the kernel's zeroing each time a picture needs it, and a
// run of photographs pays that over and over (a fifth of a run's time on a virtual
// machine). Blocks given back stay mapped for the next picture instead, and large ones
// ask for transparent huge pages, so a run pays for its memory about once.
//
// What stays mapped is bounded by the most the process ever had in use at once: memory
// stays flat however many pictures go through, and no higher than fresh blocks for
// each picture would make it. Callers that go idle for long (the window) hand the spares
// back with ReleaseSpareBlocks().
//
// Every function is thread-safe, never throws and never calls back, so it may be called
// from inside libjpeg's allocation hooks.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace qv {

struct LargeBlock {
    std::uint8_t* Data = nullptr;
    std::size_t Capacity = 0;  // at least what was asked for
    explicit operator bool() const { return Data != nullptr; }
};

// Blocks below this size come from malloc and go straight back to it: the heap already
// reuses them, and a mapping of their own would waste most of a page.
constexpr std::size_t LargeBlockMinimum = std::size_t{128} << 10;
// From this size a block is aligned to 2 MiB and asks for transparent huge pages where the
// system gives them on request (Debian's default "madvise" mode). Smaller pictures gain
// nothing from them and would round up their memory.
constexpr std::size_t HugePageBlockMinimum = std::size_t{4} << 20;

// A block of at least `bytes` bytes, aligned to 64. Its contents are undefined: a block
// given back by an earlier picture keeps that picture's data. Empty when memory ran out.
LargeBlock TakeLargeBlock(std::size_t bytes) noexcept;

// Gives a block from TakeLargeBlock back (an empty one is ignored).
void GiveBackLargeBlock(LargeBlock block) noexcept;

// A block held for as long as its owner lives, for buffers whose contents are written
// before they are read (rows, planes). Empty when memory ran out.
class HeldLargeBlock {
public:
    HeldLargeBlock() = default;
    explicit HeldLargeBlock(std::size_t bytes) noexcept : block_(TakeLargeBlock(bytes)) {}
    ~HeldLargeBlock() { GiveBackLargeBlock(block_); }
    HeldLargeBlock(HeldLargeBlock&& other) noexcept : block_(other.block_) { other.block_ = {}; }
    HeldLargeBlock& operator=(HeldLargeBlock&& other) noexcept
    {
        if (this != &other) {
            GiveBackLargeBlock(block_);
            block_ = other.block_;
            other.block_ = {};
        }
        return *this;
    }
    HeldLargeBlock(const HeldLargeBlock&) = delete;
    HeldLargeBlock& operator=(const HeldLargeBlock&) = delete;

    std::uint8_t* Data() const { return block_.Data; }
    explicit operator bool() const { return static_cast<bool>(block_); }

private:
    LargeBlock block_;
};

// For vectors of working memory that every picture sizes anew (rows waiting for a pass,
// blocks of rows): their large storage comes from the blocks, small storage from malloc.
template <class T>
struct LargeBlockAllocator {
    using value_type = T;
    LargeBlockAllocator() = default;
    template <class U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept
    {}
    T* allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        const LargeBlock block = TakeLargeBlock(n * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        return reinterpret_cast<T*>(block.Data);
    }
    void deallocate(T* data, std::size_t n) noexcept
    {
        // What TakeLargeBlock said of a block below the minimum, and any large one (found
        // by its address).
        GiveBackLargeBlock({reinterpret_cast<std::uint8_t*>(data), n * sizeof(T)});
    }
    template <class U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T>
using LargeBlockVector = std::vector<T, LargeBlockAllocator<T>>;

// Unmaps every block not in use; returns how many bytes that released.
std::size_t ReleaseSpareBlocks() noexcept;

struct LargeBlockCounts {
    std::size_t Mapped = 0;     // bytes of the blocks held, in use or spare
    std::size_t InUse = 0;      // bytes of the blocks handed out
    std::size_t Mappings = 0;   // blocks mapped since the start, reused ones not counted again
    std::size_t MostAsked = 0;  // the most ever asked for at once, which bounds the spares
};
LargeBlockCounts CountLargeBlocks() noexcept;

// Tests: fills every spare block with `byte`, so that a reader of stale data shows itself.
void FillSpareBlocks(std::uint8_t byte) noexcept;

}  // namespace qv
