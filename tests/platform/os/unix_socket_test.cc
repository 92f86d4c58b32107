/*
 * Drives the Unix-socket helpers against real sockets, most of them bound in a temporary directory
 * that the test makes for itself, so that the tests share no state. The first tests settle what
 * listenOn may replace at a path and when removeIfSame may delete it; later ones cover descriptor
 * flags, the peer's user, stopping, time-outs and sending. The exchange tests run the client on
 * the test's own thread against a OneShotServer, which listens before the client connects and
 * hands back what it read through a future. Many failures are compared by their whole message, so
 * a change of wording breaks them.
 */
#include "platform/os/unix_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace pelmot::platform::os {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool closesOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  // F_GETFD gives -1 for a descriptor that is not open, and -1 has every bit set, FD_CLOEXEC too:
  // without the sign check a closed descriptor would pass.
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(UnixSocket, ListensInPlaceOfAStaleSocketAndConnects) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/s";
  ASSERT_OK(listenOn(path));  // closed at once, its file left behind
  // The file left behind would make a plain bind fail with "address in use", so success here means
  // that listenOn took the stale file away first.
  Result<Descriptor> listening = listenOn(path);
  ASSERT_OK(listening);
  EXPECT_TRUE(fs::is_socket(path));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Result<Descriptor> connected = connectTo(path);
  ASSERT_OK(connected);
  // Nobody has accepted the connection yet: it waits in the backlog, and the byte goes into the
  // socket's buffer.
  EXPECT_TRUE(sendAll(connected->get(), "x"));
}

TEST(UnixSocket, WhatIsNotAStaleSocketIsLeftAsItWas) {
  testing::TempDir dir;
  // `name` is both the file's name in the directory and the trace label; `kind` is the phrase the
  // refusal must use for what `make` put there.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"file", [](const std::string& p) { std::ofstream(p) << "notes"; },
       "a regular file"},
      {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
       "a named pipe"},
      {"link",
       [&dir](const std::string& p) {
         // A link to a stale socket is not followed.
         ASSERT_OK(listenOn(dir.path() + "/target"));
         fs::create_symlink(dir.path() + "/target", p);
       },
       "a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name;
    c.make(path);
    // symlink_status looks at the link itself. With status, the "link" case would report the
    // socket behind it, and a link replaced by a socket would go unnoticed.
    const auto before = fs::symlink_status(path).type();
    Result<Descriptor> refused = listenOn(path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "cannot listen on " + path + ": it is " +
                                           c.kind + ", not a socket");
    EXPECT_EQ(fs::symlink_status(path).type(), before);
  }
  // The link's target is a stale socket, which listenOn would be free to replace if it were named
  // directly; reached through the link, it has to survive.
  EXPECT_TRUE(fs::is_socket(dir.path() + "/target"));

  // A socket somebody answers on is theirs.
  const std::string live = dir.path() + "/live";
  Result<Descriptor> first = listenOn(live);
  ASSERT_OK(first);
  Result<Descriptor> second = listenOn(live);
  ASSERT_FALSE(second.ok());
  // The server that answers is this same process, so the pid in the message is the test's own.
  EXPECT_EQ(second.error().message, "a runner already answers on " + live +
                                        " (pid " + std::to_string(::getpid()) +
                                        ")");
  // The refused attempt must leave the path leading to the first server, not merely return an
  // error.
  EXPECT_OK(connectTo(live));
}

TEST(UnixSocket, RemovesItsFileOnlyWhileItIsTheSame) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/s";
  // Held open, as the runner holds its own, so that its inode cannot be
  // handed to the file that takes its place.
  Result<Descriptor> listening = listenOn(path);
  ASSERT_OK(listening);
  const std::optional<FileIdentity> made = identityOf(path);
  ASSERT_TRUE(made);
  fs::remove(path);
  std::ofstream(path) << "another";
  // The path is the same but the file is another, so the identity taken before no longer matches
  // and nothing is deleted.
  EXPECT_FALSE(removeIfSame(path, *made));
  EXPECT_TRUE(fs::exists(path));
  fs::remove(path);
  Result<Descriptor> listeningAgain = listenOn(path);
  ASSERT_OK(listeningAgain);
  const std::optional<FileIdentity> again = identityOf(path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(removeIfSame(path, *again));
  EXPECT_FALSE(fs::exists(path));
  // With nothing at the path there is no identity: the optional is empty.
  EXPECT_FALSE(identityOf(path));
}

// A link put at the path to the runner's own (moved) socket is not the
// runner's file: it is left, and so is the socket it points at.
TEST(UnixSocket, ALinkToItsSocketIsNotItsFile) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/s";
  const std::string moved = dir.path() + "/moved";
  Result<Descriptor> listening = listenOn(path);
  ASSERT_OK(listening);
  const std::optional<FileIdentity> made = identityOf(path);
  ASSERT_TRUE(made);
  fs::rename(path, moved);
  fs::create_symlink(moved, path);
  // A rename keeps the inode, so an identityOf that followed the link would give `made` again, and
  // the link would be taken for the socket's own file.
  EXPECT_NE(identityOf(path), made);
  EXPECT_FALSE(removeIfSame(path, *made));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_TRUE(fs::is_socket(moved));
}

// A live server whose backlog is full cannot take the probe's connection
// at once: it is a server all the same, and its file stays, without the
// probe waiting for room.
TEST(UnixSocket, AServerWithAFullBacklogIsNotAStaleSocket) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/s";
  Result<Descriptor> listening = listenOn(path, 0);
  ASSERT_OK(listening);
  const std::optional<FileIdentity> made = identityOf(path);
  // The braces zero sun_path, so the path copied in below ends in a NUL as long as it is shorter
  // than the array.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  std::vector<Descriptor> waiting;
  bool full = false;
  // How many connections fit is the kernel's choice: with a backlog of 0, Linux still queues one,
  // so the second attempt is the one that fails. The bound of 64 keeps a queue that never fills
  // from looping for ever.
  for (int i = 0; i < 64 && !full; ++i) {
    // Without SOCK_NONBLOCK, connect would wait for room in the full queue instead of failing with
    // EAGAIN.
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(fd);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      full = true;
    }
    waiting.push_back(std::move(fd));
  }
  ASSERT_TRUE(full) << "the backlog never filled";
  const Clock::time_point before = Clock::now();
  Result<Descriptor> second = listenOn(path);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
  ASSERT_FALSE(second.ok());
  // Unlike the refusal by a server with room, this one names no pid: the probe's connection is not
  // made, so there is no peer to ask.
  EXPECT_EQ(second.error().message, "a runner already answers on " + path);
  EXPECT_EQ(identityOf(path), made);
  // The first one still has its clients.
  EXPECT_EQ(acceptOn(listening->get()).result, Acceptance::kConnected);
}

TEST(UnixSocket, FailuresSayWhatAndWhy) {
  testing::TempDir dir;
  const std::string inDirectory = dir.path() + "/d";
  fs::create_directory(inDirectory);
  Result<Descriptor> taken = listenOn(inDirectory);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message, "cannot listen on " + inDirectory +
                                       ": it is a directory, not a socket");

  const std::string missing = dir.path() + "/no/such/s";
  EXPECT_EQ(listenOn(missing).error().message,
            "cannot listen on " + missing + ": No such file or directory");
  EXPECT_EQ(
      connectTo(dir.path() + "/none").error().message,
      "cannot connect to " + dir.path() + "/none: No such file or directory");

  // The limit is 103 bytes, so one more "a" makes 104, the shortest path to be refused. The
  // messages below spell the number out and must change with the constant.
  const std::string longest(kLongestSocketPath, 'a');
  const std::string tooLong = longest + "a";
  EXPECT_EQ(
      connectTo(tooLong).error().message,
      "cannot connect to " + tooLong + ": the path is longer than 103 bytes");
  // The deadline is already due at the call, yet the path is reported as an error rather than the
  // wait as timed out.
  EXPECT_EQ(
      exchange(tooLong, "ping\n", Clock::now()).error().message,
      "cannot connect to " + tooLong + ": the path is longer than 103 bytes");
  EXPECT_EQ(
      listenOn(tooLong).error().message,
      "cannot listen on " + tooLong + ": the path is longer than 103 bytes");
}

// Every descriptor the module makes stays out of programs the process
// starts, and the peer of an accepted stream is the process's own user.
TEST(UnixSocket, DescriptorsCloseOnExecAndThePeerIsOwnUser) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/s";
  Result<Descriptor> listening = listenOn(path);
  ASSERT_OK(listening);
  Result<Descriptor> client = connectTo(path);
  ASSERT_OK(client);
  Accepted accepted = acceptOn(listening->get());
  ASSERT_EQ(accepted.result, Acceptance::kConnected);
  Descriptor copy = duplicate(listening->get());
  ASSERT_TRUE(copy);
  Result<std::pair<Descriptor, Descriptor>> pair = socketPair();
  ASSERT_OK(pair);
  // Neither accept nor dup hands the close-on-exec flag on from the listening descriptor, so each
  // way of making one is checked by itself.
  for (int fd : {listening->get(), client->get(), accepted.connection.get(),
                 copy.get(), pair->first.get(), pair->second.get()}) {
    EXPECT_TRUE(closesOnExec(fd)) << "descriptor " << fd;
  }
  EXPECT_TRUE(peerRunsAs(accepted.connection.get(), ::geteuid()));
  EXPECT_FALSE(peerRunsAs(accepted.connection.get(), ::geteuid() + 1));
  // When the peer cannot be asked, as on a bad descriptor, the answer is no.
  EXPECT_FALSE(peerRunsAs(-1, ::geteuid()));
}

TEST(UnixSocket, StoppingWakesAnAcceptThatWaits) {
  testing::TempDir dir;
  Result<Descriptor> listening = listenOn(dir.path() + "/s");
  ASSERT_OK(listening);
  const int fd = listening->get();
  // A future from std::async waits for its thread when destroyed. Declared after `listening`, it
  // goes first, so the descriptor stays open while the thread uses it.
  auto waiting =
      std::async(std::launch::async, [fd] { return acceptOn(fd).result; });
  // Gives the thread time to block in accept; otherwise the stop could come first and no waiting
  // call would be woken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stopAccepting(fd);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)),
            std::future_status::ready);
  EXPECT_EQ(waiting.get(), Acceptance::kClosed);
}

TEST(UnixSocket, ReceivingEndsAfterTheTimeOutWithoutAByte) {
  Result<std::pair<Descriptor, Descriptor>> pair = socketPair();
  ASSERT_OK(pair);
  setReceiveTimeout(pair->second.get(), 0.05);
  char buffer[16];
  const auto start = Clock::now();
  EXPECT_EQ(receiveSome(pair->second.get(), buffer), 0u);
  // The time-out is 0.05 seconds, 50 ms; the bound of 40 leaves slack for timer rounding.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
  // A time-out does not spoil the stream: what arrives later is still received.
  ASSERT_TRUE(sendAll(pair->first.get(), "abc"));
  ASSERT_EQ(receiveSome(pair->second.get(), buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST(SendAll, WritesEverythingAndSurvivesAClosedPeer) {
  Result<std::pair<Descriptor, Descriptor>> pair = socketPair();
  ASSERT_OK(pair);
  const std::string big(300000, 'r');
  std::string got;
  // Reading needs a thread of its own, as sendAll may block once the socket's buffer is full.
  // `got` belongs to that thread until the join.
  std::thread reader([&] {
    char buffer[65536];
    while (got.size() < big.size()) {
      const std::size_t n = receiveSome(pair->first.get(), buffer);
      if (n == 0) break;
      got.append(buffer, n);
    }
  });
  EXPECT_TRUE(sendAll(pair->second.get(), big));
  reader.join();
  EXPECT_EQ(got, big);

  // The peer is gone: the write fails without a signal ending the process.
  Result<std::pair<Descriptor, Descriptor>> gone = socketPair();
  ASSERT_OK(gone);
  gone->first.reset();
  EXPECT_FALSE(sendAll(gone->second.get(), "reply\n"));
}

// A server on its own thread that takes one connection, reads it as told,
// answers and closes; it gives back what it read.
class OneShotServer {
 public:
  // `untilEnd`: read until the client half-closes (else to the first
  // newline); `readAtMost`: stop reading after that many bytes.
  OneShotServer(const std::string& path, std::string answer, bool untilEnd,
                std::size_t readAtMost = std::string::npos)
      : listening_(listenOn(path)) {
    // Without a listening socket no thread is started and `read_` stays empty, so check ok()
    // before calling read().
    if (!listening_.ok()) return;
    const int fd = listening_->get();
    // The captures are copies, since the thread outlives the constructor's parameters.
    read_ = std::async(std::launch::async, [fd, answer, untilEnd, readAtMost] {
      Accepted accepted = acceptOn(fd);
      if (accepted.result != Acceptance::kConnected) return std::string();
      const int connection = accepted.connection.get();
      setReceiveTimeout(connection, 5);
      std::string in;
      char buffer[4096];
      // The limit is checked between receives, so it can be passed: with 4096, a server holding
      // 4095 bytes may take a full buffer more and end at 8191.
      while (in.size() < readAtMost) {
        const std::size_t got = receiveSome(connection, buffer);
        // Zero means the client's half-close or close, or five seconds without a byte.
        if (got == 0) break;
        in.append(buffer, got);
        if (!untilEnd && in.find('\n') != std::string::npos) break;
      }
      (void)sendAll(connection, answer);
      // Returning destroys `accepted` and closes the connection, which the client sees as the end
      // of the answer.
      return in;
    });
  }
  bool ok() const { return listening_.ok(); }
  // Waits for the thread to finish. The future gives its value up once, so call this once.
  std::string read() { return read_.get(); }

 private:
  // Must stay declared before `read_`: members are destroyed in reverse, so the thread is waited
  // for before its descriptor closes.
  Result<Descriptor> listening_;
  std::future<std::string> read_;
};

TEST(Exchange, SendsHalfClosesAndReadsToTheEnd) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/s";
  // The server reads until the client's half-close, so only a client that
  // half-closes gets an answer in time.
  OneShotServer server(path, "first line\nsecond line\n", true);
  ASSERT_TRUE(server.ok());
  Result<Exchanged> got =
      exchange(path, "ping\n", Clock::now() + std::chrono::seconds(10));
  ASSERT_OK(got);
  EXPECT_EQ(got->received, "first line\nsecond line\n");
  EXPECT_TRUE(got->ended);
  EXPECT_FALSE(got->timedOut);
  EXPECT_EQ(server.read(), "ping\n");
}

TEST(Exchange, AServerThatStopsReadingIsStillHeard) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/s";
  // Far more than the socket buffers hold: the server stops reading and
  // answers while the client is still sending.
  const std::string big(8 * 1024 * 1024, 'x');
  OneShotServer server(path, "too long\n", true, 4096);
  ASSERT_TRUE(server.ok());
  Result<Exchanged> got =
      exchange(path, big, Clock::now() + std::chrono::seconds(10));
  // The server closes with most of the 8 MiB unread, so the sending cannot finish; that must not
  // hide the answer already sent.
  ASSERT_OK(got);
  EXPECT_EQ(got->received, "too long\n");
  EXPECT_FALSE(got->timedOut);
  EXPECT_GE(server.read().size(), 4096u);
}

TEST(Exchange, WithoutHalfCloseTheDeadlineEndsTheWait) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/s";
  OneShotServer server(path, "late\n", true);
  ASSERT_TRUE(server.ok());
  const auto start = Clock::now();
  // The deadline of 200 ms falls well before the server's receive time-out of five seconds, so the
  // client gives up while the server still waits for the end.
  Result<Exchanged> got =
      exchange(path, "ping\n", start + std::chrono::milliseconds(200),
               /*halfClosing=*/false);
  // Running out of time is a result with `timedOut` set, not an error.
  ASSERT_OK(got);
  EXPECT_TRUE(got->timedOut);
  EXPECT_FALSE(got->ended);
  EXPECT_EQ(got->received, "");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
  // The client's close ends the server's read.
  EXPECT_EQ(server.read(), "ping\n");
}

TEST(Exchange, NoServerIsAnError) {
  testing::TempDir dir;
  Result<Exchanged> got = exchange(dir.path() + "/none", "ping\n",
                                   Clock::now() + std::chrono::seconds(1));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "cannot connect to " + dir.path() +
                                     "/none: No such file or directory");
}

}  // namespace
}  // namespace pelmot::platform::os
