#include "LargeBlocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define QV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ASAN 1
#endif
#endif
#ifdef QV_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qv {

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::size_t SmallStep = std::size_t{64} << 10;
constexpr std::size_t Page = 4096;
constexpr std::size_t StripMaximum = std::size_t{1} << 20;
constexpr std::size_t Alignment = 64;

// A spare block is out of bounds for everyone until it is handed out again, so that
// AddressSanitizer catches a use after it was given back.
void MarkSpare(void* data, std::size_t bytes)
{
#ifdef QV_ASAN
    ASAN_POISON_MEMORY_REGION(data, bytes);
#else
    (void)data;
    (void)bytes;
#endif
}

void MarkInUse(void* data, std::size_t bytes)
{
#ifdef QV_ASAN
    ASAN_UNPOISON_MEMORY_REGION(data, bytes);
#else
    (void)data;
    (void)bytes;
#endif
}

std::size_t RoundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

std::size_t MappedSize(std::size_t bytes)
{
    return bytes >= HugePageBlockMinimum ? RoundUp(bytes, HugePage) : RoundUp(bytes, SmallStep);
}

std::uint8_t* Map(std::size_t capacity)
{
    if (capacity < HugePageBlockMinimum) {
        void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    // A huge page needs a 2 MiB-aligned range: map a little more and cut the ends off.
    void* p = mmap(nullptr, capacity + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<std::uint8_t*>(p);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t lead = RoundUp(address, HugePage) - address;
    if (lead > 0)
        munmap(start, lead);
    if (HugePage - lead > 0)
        munmap(start + lead + capacity, HugePage - lead);
#ifdef MADV_HUGEPAGE
    // Only a request: where the system has huge pages off, or none free, the block is
    // made of small pages as any other.
    madvise(start + lead, capacity, MADV_HUGEPAGE);
#endif
    return start + lead;
}

struct Record {
    std::uint8_t* Data;
    std::size_t Capacity;
    std::size_t Asked;    // by the block's present user
    std::size_t Reached;  // how far pages may be resident: the last user's request, rounded up
    bool InUse;
};

class Blocks {
public:
    LargeBlock Take(std::size_t bytes)
    {
        const std::lock_guard lock(mutex_);
        // The smallest spare block that is large enough and not much larger: a strip of
        // rows holding the block of a picture's coefficients would make the next picture
        // map its coefficients afresh beside it.
        const auto spare = [&](bool tight) {
            Record* best = nullptr;
            for (Record& r : records_)
                if (!r.InUse && r.Capacity >= bytes && (!tight || r.Capacity <= 2 * bytes + SmallStep) &&
                    (!best || r.Capacity < best->Capacity))
                    best = &r;
            return best;
        };
        const auto take = [&](Record* r) {
            // A larger block keeps only the pages this request can use: the rest would
            // stay resident for nothing while it is in use, beside blocks that other
            // pictures in flight map, and the peak would be higher than fresh blocks
            // make it. They come back, zeroed, if a later request reaches them.
            const std::size_t step = r->Capacity >= HugePageBlockMinimum ? HugePage : Page;
            const std::size_t keep = RoundUp(bytes, step);
            if (r->Reached > keep) {
                MarkInUse(r->Data + keep, r->Reached - keep);
                madvise(r->Data + keep, r->Reached - keep, MADV_DONTNEED);
                MarkSpare(r->Data + keep, r->Reached - keep);
            }
            r->Reached = keep;
            r->InUse = true;
            r->Asked = bytes;
            Use(bytes, r->Capacity);
            MarkInUse(r->Data, bytes);
            return LargeBlock{r->Data, r->Capacity};
        };
        if (Record* r = spare(true))
            return take(r);

        // A new block, as long as the mapped total stays within the most ever asked for at
        // once (and a sixty-fourth for the rounding of blocks): memory then stays where fresh
        // blocks for every picture would have put it. Beyond that, a larger spare serves,
        // or the spares, all too small, make room, the largest first.
        const std::size_t capacity = MappedSize(bytes);
        const std::size_t peak = std::max(highWater_, asked_ + bytes);
        const std::size_t bound = peak + peak / 64;
        // Strips of rows (below a MiB) neither take nor drop a picture's large block: they
        // make room among the spare strips only, and are mapped beside the large block, a
        // little over the bound, when those are not enough; the large block stays for the
        // next picture's coefficients. Spare strips of every width a run met would
        // otherwise pile up, resident, beside it.
        const bool strip = bytes < StripMaximum;
        if (!strip && mapped_ + capacity > bound) {
            if (Record* r = spare(false))
                return take(r);
        }
        while (mapped_ + capacity > bound) {
            auto largest = records_.end();
            for (auto it = records_.begin(); it != records_.end(); ++it)
                if (!it->InUse && (!strip || it->Capacity < StripMaximum) &&
                    (largest == records_.end() || it->Capacity > largest->Capacity))
                    largest = it;
            if (largest == records_.end())
                break;
            Unmap(largest);
        }
        std::uint8_t* data = Map(capacity);
        if (!data)
            return {};
        try {
            records_.push_back({data, capacity, bytes, capacity, true});
        } catch (const std::bad_alloc&) {
            munmap(data, capacity);
            return {};
        }
        mapped_ += capacity;
        Use(bytes, capacity);
        ++mappings_;
        return {data, capacity};
    }

    void GiveBack(std::uint8_t* data)
    {
        const std::lock_guard lock(mutex_);
        for (Record& r : records_)
            if (r.Data == data && r.InUse) {
                r.InUse = false;
                asked_ -= r.Asked;
                inUse_ -= r.Capacity;
                MarkSpare(r.Data, r.Capacity);
                return;
            }
    }

    std::size_t ReleaseSpares()
    {
        const std::lock_guard lock(mutex_);
        std::size_t released = 0;
        for (auto it = records_.begin(); it != records_.end();) {
            if (it->InUse) {
                ++it;
                continue;
            }
            released += it->Capacity;
            it = Unmap(it);
        }
        return released;
    }

    LargeBlockCounts Counts()
    {
        const std::lock_guard lock(mutex_);
        return {mapped_, inUse_, mappings_, highWater_};
    }

    void FillSpares(std::uint8_t byte)
    {
        const std::lock_guard lock(mutex_);
        for (Record& r : records_)
            if (!r.InUse) {
                MarkInUse(r.Data, r.Capacity);
                std::memset(r.Data, byte, r.Capacity);
                MarkSpare(r.Data, r.Capacity);
                r.Reached = r.Capacity;
            }
    }

private:
    void Use(std::size_t bytes, std::size_t capacity)
    {
        inUse_ += capacity;
        asked_ += bytes;
        highWater_ = std::max(highWater_, asked_);
    }

    std::vector<Record>::iterator Unmap(std::vector<Record>::iterator it)
    {
        MarkInUse(it->Data, it->Capacity);
        munmap(it->Data, it->Capacity);
        mapped_ -= it->Capacity;
        return records_.erase(it);
    }

    std::mutex mutex_;
    std::vector<Record> records_;
    std::size_t mapped_ = 0;
    std::size_t inUse_ = 0;
    std::size_t asked_ = 0;      // by the users of the blocks in use
    std::size_t highWater_ = 0;  // the most ever asked for at once
    std::size_t mappings_ = 0;
};

Blocks& TheBlocks()
{
    // Never destroyed: a decoder on another thread may still give a block back while
    // statics are torn down at exit.
    static Blocks* const blocks = new Blocks;
    return *blocks;
}

}  // namespace

LargeBlock TakeLargeBlock(std::size_t bytes) noexcept
{
    if (bytes < LargeBlockMinimum) {
        void* p = std::aligned_alloc(Alignment, RoundUp(std::max<std::size_t>(bytes, 1), Alignment));
        return {static_cast<std::uint8_t*>(p), p ? bytes : 0};
    }
    return TheBlocks().Take(bytes);
}

void GiveBackLargeBlock(LargeBlock block) noexcept
{
    if (!block.Data)
        return;
    if (block.Capacity < LargeBlockMinimum) {
        std::free(block.Data);
        return;
    }
    TheBlocks().GiveBack(block.Data);
}

std::size_t ReleaseSpareBlocks() noexcept { return TheBlocks().ReleaseSpares(); }

LargeBlockCounts CountLargeBlocks() noexcept { return TheBlocks().Counts(); }

void FillSpareBlocks(std::uint8_t byte) noexcept { TheBlocks().FillSpares(byte); }

}  // namespace qv
