/*
 * Runs the socket helpers against real paths in a temporary directory, checking the file that
 * listening leaves behind, a connection through it, and the exact error texts.
 */
#include "runner/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace pelmot::runner {
namespace {

namespace fs = std::filesystem;

TEST(UnixSocket, ListensInPlaceOfAnyFileAndConnects) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/s";
  // A plain file already at the path would make a bare bind fail with "address in use", so
  // listening must replace it.
  std::ofstream(path) << "stale";
  platform::Result<Descriptor> listening = listenOn(path);
  ASSERT_TRUE(listening.ok()) << listening.error().message;
  EXPECT_TRUE(fs::is_socket(path));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file-type bits, leaving 0600: only the owner may read or write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  platform::Result<Descriptor> connected = connectTo(path);
  ASSERT_TRUE(connected.ok()) << connected.error().message;
  // No accept is needed, since the kernel queues the connection and buffers the byte; MSG_NOSIGNAL
  // turns a lost peer into a failed send instead of a fatal SIGPIPE.
  EXPECT_EQ(::send(connected->get(), "x", 1, MSG_NOSIGNAL), 1);
}

TEST(UnixSocket, FailuresSayWhatAndWhy) {
  testing::TempDir dir;
  const std::string inDirectory = dir.path() + "/d";
  fs::create_directory(inDirectory);
  // Unlike the plain file above, a directory is refused, not replaced.
  platform::Result<Descriptor> taken = listenOn(inDirectory);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message, "cannot listen on " + inDirectory +
                                       ": it is a directory, not a socket");

  const std::string missing = dir.path() + "/no/such/s";
  EXPECT_EQ(listenOn(missing).error().message,
            "cannot listen on " + missing + ": No such file or directory");
  EXPECT_EQ(
      connectTo(dir.path() + "/none").error().message,
      "cannot connect to " + dir.path() + "/none: No such file or directory");

  const std::string longest(kLongestSocketPath, 'a');
  // One byte past the limit, so 104 against 103.
  const std::string tooLong = longest + "a";
  EXPECT_EQ(
      connectTo(tooLong).error().message,
      "cannot connect to " + tooLong + ": the path is longer than 103 bytes");
}

}  // namespace
}  // namespace pelmot::runner
