#pragma once
// libjpeg's large arrays (strips of rows, and the whole-picture coefficient arrays of
// progressive files) taken from the large blocks (LargeBlocks.h) instead of fresh memory
// for every picture. libjpeg asks its memory manager for them through the methods of
// cinfo->mem; these are replaced by ours right after the object is created, and hand
// every block back when libjpeg frees the pool it belongs to or destroys the object.
// Small objects stay with libjpeg's own pools.
//
// libjpeg's memory limit (max_memory_to_use) holds as it does with libjpeg's own
// manager without backing store: whole-picture arrays beyond it fail with
// JERR_NO_BACKING_STORE.

#include <cstddef>

struct jpeg_common_struct;
struct jpeg_memory_mgr;

namespace qv::detail {

struct JpegBlockList;
struct JpegVirtualArray;

// Lives as long as the libjpeg object it serves, which reaches it through client_data.
// Plain data only: libjpeg's error exit may jump over its owner's frames.
struct JpegMemory {
    // libjpeg's own methods, for small objects and for what ours hand on.
    void* (*SmallAlloc)(jpeg_common_struct*, int, std::size_t) = nullptr;
    void* (*LargeAlloc)(jpeg_common_struct*, int, std::size_t) = nullptr;
    void (*FreePool)(jpeg_common_struct*, int) = nullptr;
    void (*SelfDestruct)(jpeg_common_struct*) = nullptr;
    JpegBlockList* Blocks[2] = {};       // our blocks, by libjpeg pool
    JpegVirtualArray* Arrays = nullptr;  // whole-picture arrays, all in the image pool
    std::size_t Held = 0;                // bytes of our blocks, for the memory limit
};

// Call right after jpeg_create_decompress (or _compress), inside the guarded call.
void UseLargeBlocks(jpeg_common_struct* cinfo, JpegMemory& memory);

}  // namespace qv::detail
