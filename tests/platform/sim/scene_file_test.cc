// The bounded reading of the files the device is set up from.

#include "platform/sim/scene_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace pelmot::platform::sim {
namespace {

// A bound of 1 MiB, so that its edge is cheap to reach.
constexpr FileKind kSmall{"small file", "small file", 1u << 20};
// The same number of bytes as the bound inside kSmall, 1048576, so that the cases can name sizes
// at the edge and one past it. Change both together, or the edge cases no longer sit at the edge.
constexpr std::size_t kBound = 1u << 20;

TEST(SceneFile, RegularFilesUpToTheBoundAreReadWholeAndNoMore) {
  testing::TempDir dir;
  struct Case {
    std::size_t size;
    bool read;
  };
  // The bound itself is still allowed: 1048576 bytes are read and 1048577 are refused. An empty
  // file is a success with no bytes, not an error.
  for (const Case& c : std::vector<Case>{
           {0, true}, {1, true}, {kBound, true}, {kBound + 1, false}}) {
    SCOPED_TRACE(c.size);
    const std::string path = dir.path() + "/f";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. Truncating lets the cases share one path.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << std::string(c.size, 'x');
    const Result<std::string> bytes = readBoundedFile(path, kSmall);
    ASSERT_EQ(bytes.ok(), c.read);
    if (c.read) {
      EXPECT_EQ(*bytes, std::string(c.size, 'x'));
    } else {
      EXPECT_EQ(bytes.error().message,
                path + ": larger than 1 MiB, the most a small file may hold");
    }
  }
}

// A stream has no size to ask: it is read up to one byte past the bound.
TEST(SceneFile, StreamsAreCutOneBytePastTheBound) {
  testing::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::size_t size : {kBound, kBound + 1}) {
    SCOPED_TRACE(size);
    // Opening a fifo for writing waits until someone opens it for reading, so the writer needs its
    // own thread; on this one the test would hang.
    std::thread writer([&fifo, size] {
      std::ofstream(fifo, std::ios::binary) << std::string(size, 'y');
    });
    const Result<std::string> bytes = readBoundedFile(fifo, kSmall);
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // process.
    writer.join();
    EXPECT_EQ(bytes.ok(), size == kBound);
    if (bytes.ok()) {
      EXPECT_EQ(bytes->size(), size);
    }
  }
  // This stream has no end, so the call returns only because the reading stops by itself.
  const Result<std::string> zeros = readBoundedFile("/dev/zero", kSmall);
  ASSERT_FALSE(zeros.ok());
  EXPECT_EQ(zeros.error().message,
            "/dev/zero: larger than 1 MiB, the most a small file may hold");
}

TEST(SceneFile, WhatCannotBeReadIsNamed) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    FileKind kind;
    std::string message;
  };
  // The last case has the same missing file as the one before it, but its kind brings its own
  // wording, "cannot read" in place of "cannot be read".
  const std::vector<Case> cases = {
      {dir.path(), kSceneFile,
       dir.path() + ": is a directory, not a scene file"},
      {dir.path(), kFaultFile,
       dir.path() + ": is a directory, not a fault file"},
      {dir.path() + "/none", kSceneFile,
       dir.path() + "/none: cannot be read: No such file or directory"},
      {dir.path() + "/none",
       FileKind{"capture file", "page source", 10, "cannot read"},
       dir.path() + "/none: cannot read: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result<std::string> bytes = readBoundedFile(c.path, c.kind);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().message, c.message);
  }
}

}  // namespace
}  // namespace pelmot::platform::sim
