#pragma once

// How the process keeps its memory, for a server that runs for hours.
namespace pelmot::platform::os {

// Has the allocator keep one memory pool for all threads rather than make
// one for each thread that allocates at once. A pool keeps what was freed
// in it, so with threads that come and go (connection workers) the memory
// held grows slowly with every new pool, long after what is in use stopped
// growing; and only the first pool gives back its freed end to
// giveBackFreedMemory, whichever thread freed it. Call before other threads
// start. Does nothing where the allocator has no such setting.
void keepFewMemoryPools();

// Hands the memory the allocator holds freed back to the system. A
// snapshot of a big screen is made of many small blocks; once it is freed
// they stay in the allocator's heap, where nothing may use them again for
// hours. For a moment without work: it takes about a millisecond for a
// heap of a hundred MB. Does nothing where the allocator cannot.
void giveBackFreedMemory();

}  // namespace pelmot::platform::os
