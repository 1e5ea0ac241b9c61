#include "JpegMemory.h"

#include "LargeBlocks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

// Everything here runs inside libjpeg's calls: plain data only, and failures leave by
// libjpeg's error exit (ERREXIT), which jumps back to the guarded caller.

namespace qv::detail {

// The head of each of our blocks: the block and the next one of its pool.
struct JpegBlockList {
    JpegBlockList* Next;
    LargeBlock Block;
};

// A whole-picture array, always in memory (there is no backing store).
struct JpegVirtualArray {
    JpegVirtualArray* Next;
    void** Rows;        // JSAMPARRAY or JBLOCKARRAY once realized
    bool Blocks;        // coefficient blocks, else samples
    JDIMENSION PerRow;  // samples or blocks of a row, as asked for
    JDIMENSION RowCount;
    JDIMENSION MaxAccess;
    JDIMENSION FirstUndefinedRow;
    bool PreZero;
};

namespace {

// libjpeg-turbo's SIMD code reads and writes whole vectors, up to the next multiple of
// 32 bytes of an object and, in rows of samples, up to a multiple of 64 samples (its
// upsamplers write two for one); our arrays keep the same room.
constexpr std::size_t ObjectAlignment = 64;
constexpr std::size_t SampleRowStep = 64;
constexpr std::size_t HeaderRoom = 64;
static_assert(sizeof(JpegBlockList) <= HeaderRoom);
// Beyond any picture under the decoding limit; guards the sums below against overflow.
constexpr std::size_t MaxObject = std::size_t{1} << 40;

std::size_t RoundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

JpegMemory& MemoryOf(j_common_ptr cinfo) { return *static_cast<JpegMemory*>(cinfo->client_data); }

void CheckPool(j_common_ptr cinfo, int pool)
{
    if (pool < 0 || pool >= JPOOL_NUMPOOLS)
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
}

void* AllocLarge(j_common_ptr cinfo, int pool, std::size_t bytes)
{
    JpegMemory& memory = MemoryOf(cinfo);
    CheckPool(cinfo, pool);
    if (bytes > MaxObject)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 8);
    const std::size_t total = HeaderRoom + RoundUp(bytes, ObjectAlignment);
    if (total < LargeBlockMinimum)
        return memory.LargeAlloc(cinfo, pool, bytes);
    const LargeBlock block = TakeLargeBlock(total);
    if (!block)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 4);
    auto* head = reinterpret_cast<JpegBlockList*>(block.Data);
    head->Next = memory.Blocks[pool];
    head->Block = block;
    memory.Blocks[pool] = head;
    memory.Held += block.Capacity;
    return block.Data + HeaderRoom;
}

// Rows of `rowBytes` each in one block, with their pointers in libjpeg's small pool.
void** AllocRows(j_common_ptr cinfo, int pool, std::size_t rowBytes, JDIMENSION rows)
{
    if (rowBytes == 0 || rowBytes > MaxObject / (std::size_t{rows} + 1))
        ERREXIT(cinfo, JERR_WIDTH_OVERFLOW);
    JpegMemory& memory = MemoryOf(cinfo);
    CheckPool(cinfo, pool);
    auto** pointers = static_cast<void**>(memory.SmallAlloc(cinfo, pool, std::size_t{rows} * sizeof(void*)));
    auto* space = static_cast<std::uint8_t*>(AllocLarge(cinfo, pool, rowBytes * rows));
    for (JDIMENSION r = 0; r < rows; ++r)
        pointers[r] = space + rowBytes * r;
    return pointers;
}

std::size_t SampleRowBytes(JDIMENSION samples) { return RoundUp(samples, SampleRowStep) * sizeof(JSAMPLE); }
std::size_t BlockRowBytes(JDIMENSION blocks) { return std::size_t{blocks} * sizeof(JBLOCK); }
std::size_t RowBytes(const JpegVirtualArray& a)
{
    return a.Blocks ? BlockRowBytes(a.PerRow) : SampleRowBytes(a.PerRow);
}

JSAMPARRAY AllocSampleArray(j_common_ptr cinfo, int pool, JDIMENSION samples, JDIMENSION rows)
{
    return reinterpret_cast<JSAMPARRAY>(AllocRows(cinfo, pool, SampleRowBytes(samples), rows));
}

JBLOCKARRAY AllocBlockArray(j_common_ptr cinfo, int pool, JDIMENSION blocks, JDIMENSION rows)
{
    return reinterpret_cast<JBLOCKARRAY>(AllocRows(cinfo, pool, BlockRowBytes(blocks), rows));
}

JpegVirtualArray* RequestArray(j_common_ptr cinfo, int pool, bool blocks, boolean preZero, JDIMENSION perRow,
                               JDIMENSION rows, JDIMENSION maxAccess)
{
    if (pool != JPOOL_IMAGE)
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
    JpegMemory& memory = MemoryOf(cinfo);
    auto* a = static_cast<JpegVirtualArray*>(memory.SmallAlloc(cinfo, pool, sizeof(JpegVirtualArray)));
    *a = {memory.Arrays, nullptr, blocks, perRow, rows, maxAccess, 0, preZero != FALSE};
    memory.Arrays = a;
    return a;
}

jvirt_sarray_ptr RequestSampleArray(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION samples, JDIMENSION rows,
                                    JDIMENSION maxAccess)
{
    return reinterpret_cast<jvirt_sarray_ptr>(RequestArray(cinfo, pool, false, preZero, samples, rows, maxAccess));
}

jvirt_barray_ptr RequestBlockArray(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocks, JDIMENSION rows,
                                   JDIMENSION maxAccess)
{
    return reinterpret_cast<jvirt_barray_ptr>(RequestArray(cinfo, pool, true, preZero, blocks, rows, maxAccess));
}

void RealizeArrays(j_common_ptr cinfo)
{
    JpegMemory& memory = MemoryOf(cinfo);
    std::size_t needed = 0;
    for (const JpegVirtualArray* a = memory.Arrays; a; a = a->Next)
        if (!a->Rows) {
            if (RowBytes(*a) == 0 || RowBytes(*a) > MaxObject / (std::size_t{a->RowCount} + 1))
                ERREXIT(cinfo, JERR_WIDTH_OVERFLOW);
            needed += RowBytes(*a) * a->RowCount;
        }
    if (needed == 0)
        return;
    // Whole arrays or nothing: without backing store, libjpeg's own manager fails the
    // same way when they do not fit under the limit.
    const long limit = cinfo->mem->max_memory_to_use;
    if (limit > 0) {
        const std::size_t used = memory.Held;
        const std::size_t available =
            static_cast<std::size_t>(limit) > used ? static_cast<std::size_t>(limit) - used : 0;
        if (needed > available)
            ERREXIT(cinfo, JERR_NO_BACKING_STORE);
    }
    // One block for all of them: the next picture's arrays, of other sizes, then fit in
    // it as a whole, where separate blocks would fit each other's places badly.
    auto* space = static_cast<std::uint8_t*>(AllocLarge(cinfo, JPOOL_IMAGE, needed));
    for (JpegVirtualArray* a = memory.Arrays; a; a = a->Next)
        if (!a->Rows) {
            const std::size_t rowBytes = RowBytes(*a);
            a->Rows =
                static_cast<void**>(memory.SmallAlloc(cinfo, JPOOL_IMAGE, std::size_t{a->RowCount} * sizeof(void*)));
            for (JDIMENSION r = 0; r < a->RowCount; ++r)
                a->Rows[r] = space + rowBytes * r;
            space += rowBytes * a->RowCount;
            a->FirstUndefinedRow = 0;
        }
}

// Rows start .. start+count-1 of an array, all in memory. Rows never written are zeroed
// before anyone sees them when the array asked for that, and are an error to read
// otherwise, so no reader meets what an earlier picture left in the block.
void** AccessArray(j_common_ptr cinfo, JpegVirtualArray* a, JDIMENSION start, JDIMENSION count, boolean writable)
{
    const JDIMENSION end = start + count;
    if (!a->Rows || end > a->RowCount || end < start || count > a->MaxAccess)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (a->FirstUndefinedRow < end) {
        JDIMENSION undefined = a->FirstUndefinedRow;
        if (undefined < start) {
            if (writable)  // a writer may not skip rows
                ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
            undefined = start;  // a reader may look ahead
        }
        if (writable)
            a->FirstUndefinedRow = end;
        if (a->PreZero) {
            const std::size_t bytes = RowBytes(*a);
            for (JDIMENSION r = undefined; r < end; ++r)
                std::memset(a->Rows[r], 0, bytes);
        } else if (!writable) {
            ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
        }
    }
    return a->Rows + start;
}

JSAMPARRAY AccessSampleArray(j_common_ptr cinfo, jvirt_sarray_ptr array, JDIMENSION start, JDIMENSION count,
                             boolean writable)
{
    return reinterpret_cast<JSAMPARRAY>(
        AccessArray(cinfo, reinterpret_cast<JpegVirtualArray*>(array), start, count, writable));
}

JBLOCKARRAY AccessBlockArray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                             boolean writable)
{
    return reinterpret_cast<JBLOCKARRAY>(
        AccessArray(cinfo, reinterpret_cast<JpegVirtualArray*>(array), start, count, writable));
}

void GiveBackPool(JpegMemory& memory, int pool)
{
    for (JpegBlockList* b = memory.Blocks[pool]; b;) {
        JpegBlockList* next = b->Next;
        const LargeBlock block = b->Block;
        memory.Held -= block.Capacity;
        GiveBackLargeBlock(block);
        b = next;
    }
    memory.Blocks[pool] = nullptr;
}

void FreePool(j_common_ptr cinfo, int pool)
{
    JpegMemory& memory = MemoryOf(cinfo);
    if (pool >= 0 && pool < JPOOL_NUMPOOLS) {
        if (pool == JPOOL_IMAGE)
            memory.Arrays = nullptr;  // their controls go with libjpeg's image pool
        GiveBackPool(memory, pool);
    }
    memory.FreePool(cinfo, pool);
}

void SelfDestruct(j_common_ptr cinfo)
{
    JpegMemory& memory = MemoryOf(cinfo);
    memory.Arrays = nullptr;
    for (int pool = JPOOL_NUMPOOLS - 1; pool >= 0; --pool)
        GiveBackPool(memory, pool);
    memory.SelfDestruct(cinfo);
}

}  // namespace

void UseLargeBlocks(j_common_ptr cinfo, JpegMemory& memory)
{
    jpeg_memory_mgr* mem = cinfo->mem;
    memory = JpegMemory();
    memory.SmallAlloc = mem->alloc_small;
    memory.LargeAlloc = mem->alloc_large;
    memory.FreePool = mem->free_pool;
    memory.SelfDestruct = mem->self_destruct;
    cinfo->client_data = &memory;
    mem->alloc_large = AllocLarge;
    mem->alloc_sarray = AllocSampleArray;
    mem->alloc_barray = AllocBlockArray;
    mem->request_virt_sarray = RequestSampleArray;
    mem->request_virt_barray = RequestBlockArray;
    mem->realize_virt_arrays = RealizeArrays;
    mem->access_virt_sarray = AccessSampleArray;
    mem->access_virt_barray = AccessBlockArray;
    mem->free_pool = FreePool;
    mem->self_destruct = SelfDestruct;
}

}  // namespace qv::detail
