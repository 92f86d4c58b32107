#pragma once

// How the process keeps its memory, for a server that runs for hours.
namespace pelmot::platform::os {

// Has the allocator share a few memory pools between all threads rather
// than make one for each thread that allocates at once. A pool keeps what
// was freed in it, so with threads that come and go (connection workers)
// the memory held grows slowly with every new pool, long after what is in
// use stopped growing; a few shared pools keep it flat. Call before other
// threads start. Does nothing where the allocator has no such setting.
void keepFewMemoryPools();

}  // namespace pelmot::platform::os
