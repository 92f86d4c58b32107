#include "platform/os/memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sanitizers.h"

namespace pelmot::platform::os {
namespace {

[[maybe_unused]] long residentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

TEST(Memory, FreedSmallBlocksGoBackToTheSystem) {
#if defined(PELMOT_ADDRESS_SANITIZER) || defined(PELMOT_THREAD_SANITIZER) || \
    !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory their way";
#else
  // 64 MB in blocks of 256 bytes, like a snapshot's nodes and labels, with
  // one block kept after them so that the heap's end cannot shrink alone.
  std::vector<std::unique_ptr<char[]> > blocks;
  for (int i = 0; i < 256 * 1024; ++i) {
    blocks.emplace_back(new char[256]);
    blocks.back()[0] = static_cast<char>(i);
  }
  auto kept = std::make_unique<char[]>(256);
  kept[0] = 1;
  const long full = residentKb();
  blocks.clear();
  blocks.shrink_to_fit();
  const long freed = residentKb();
  giveBackFreedMemory();
  const long given = residentKb();
  EXPECT_GT(freed - given, 32 * 1024)
      << "full " << full << " kB, freed " << freed << " kB, given back "
      << given << " kB";
#endif
}

// A big block freed on a thread other than the process's first, twice:
// the first time it was unmapped, which has glibc carve the second from the
// end of a pool. Once given back, the process holds what it held before.
// Exits 0 when it did, 1 with what it held when not.
[[maybe_unused]] void bigBlockFreedOnAnotherThread() {
  keepFewMemoryPools();
  constexpr std::size_t kBig = std::size_t{24} << 20;
  const long before = residentKb();
  long given = 0;
  std::thread serving([&] {
    for (const std::size_t size : {kBig, kBig - (std::size_t{1} << 20)}) {
      auto* block = static_cast<char*>(std::malloc(size));
      for (std::size_t i = 0; i < size; i += 4096) block[i] = 1;
      std::free(block);
    }
    giveBackFreedMemory();
    given = residentKb();
  });
  serving.join();
  if (given - before > 8 * 1024) {
    std::fprintf(stderr, "before %ld kB, given back %ld kB\n", before, given);
    std::exit(1);
  }
  std::exit(0);
}

TEST(MemoryDeathTest, ABigBlockFreedOnAnotherThreadGoesBackToTheSystem) {
#if defined(PELMOT_ADDRESS_SANITIZER) || defined(PELMOT_THREAD_SANITIZER) || \
    !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory their way";
#else
  // In a fresh process of its own, so that no pool made by other tests'
  // threads is there for the thread to take.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(bigBlockFreedOnAnotherThread(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace pelmot::platform::os
