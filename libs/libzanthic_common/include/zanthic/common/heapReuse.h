#pragma once
// Programs that make a frame-sized block for every frame (a body to pack, a
// copy of the pixels) and free it before the next one would, with glibc's
// default settings, hand those pages back to the kernel and fault them in
// again a frame later: about one fault per 4 KiB of every frame, which costs
// several times the copy itself. keepFreedHeapForReuse sets fixed heap
// thresholds instead, so that blocks up to 16 MiB come from the heap and up
// to 32 MiB of free heap stays mapped for the next frame. On 32-bit hosts it
// also keeps every thread on the main heap (one arena, unless MALLOC_ARENA_MAX
// or GLIBC_TUNABLES malloc.arena_max says otherwise), as glibc unmaps the
// 1 MiB heaps of a thread's own arena there as soon as they are free.
//
// Left alone when ZANTHIC_HEAP_REUSE=0, when the allocator was tuned from the
// environment already (GLIBC_TUNABLES malloc.mmap_threshold or
// malloc.trim_threshold, MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_), and
// on other C libraries.
//
// Threads: any; the settings are made once per process.
namespace zanthic {
namespace common {

// True when this call or an earlier one set the thresholds.
bool keepFreedHeapForReuse();

}  // namespace common
}  // namespace zanthic
