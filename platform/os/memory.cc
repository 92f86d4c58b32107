#include "platform/os/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelmot::platform::os {

namespace {

// Enough that the serving thread, the line gatherer and a worker seldom
// wait for one another; one job runs at a time.
constexpr int kPools = 2;

}  // namespace

void keepFewMemoryPools() {
#if defined(__GLIBC__)
  // glibc makes up to eight pools a processor by default. The setting is
  // the allocator's own; the simulator's system has a different allocator,
  // which needs none.
  (void)mallopt(M_ARENA_MAX, kPools);
#endif
}

void giveBackFreedMemory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace pelmot::platform::os
