#include "platform/os/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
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

}  // namespace
}  // namespace pelmot::platform::os
