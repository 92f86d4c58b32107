#include "platform/os/memory.h"

// Any C library header says which library it is; __GLIBC__ is not
// predefined by the compiler.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelmot::platform::os {

namespace {

// One pool for every thread. glibc gives back the freed end of its first
// pool when asked, but never that of another: a snapshot freed by a
// serving loop that runs on a thread of its own stayed there whole (a flat
// screen's list of 100,000 children is one block, which once the first
// such block has been unmapped is carved from the end of the pool). The
// threads meet in it only for the blocks their own caches do not hold.
constexpr int kPools = 1;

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
