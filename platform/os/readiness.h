#pragma once

#include <chrono>
#include <cstddef>
#include <span>

#include "platform/os/unix_socket.h"

// Readiness of many descriptors at once, for a thread that serves many
// connections without a call per descriptor and round: Linux's epoll,
// level-triggered (a port would put kqueue here). Also how many
// processors the process may run on, which sizes such threads.
namespace pelmot::platform::os {

class ReadyWatch {
 public:
  // Holds nothing (and watches nothing) when none can be made: see ok().
  ReadyWatch();
  ReadyWatch(const ReadyWatch&) = delete;
  ReadyWatch& operator=(const ReadyWatch&) = delete;
  bool ok() const { return static_cast<bool>(epoll_); }

  // Watches `fd` for something to read (bytes, an end or an error) until
  // remove(fd) or its close. `shared`: the same descriptor is watched by
  // several ReadyWatches, each on a thread of its own, and something that
  // comes wakes one of those waiting rather than all (a listener served by
  // several threads). False when it cannot be watched.
  bool add(int fd, bool shared = false);
  void remove(int fd);

  // Waits until a watched descriptor has something to read or `timeout`
  // passes (at most a day; not positive: no wait). Places those that do at
  // the front of `ready`, at most its size, and returns how many; 0 also
  // when a signal ended the wait.
  std::size_t wait(std::span<int> ready, std::chrono::milliseconds timeout);

 private:
  Descriptor epoll_;
};

// The processors this process may run on (its affinity, as taskset sets
// it), at least 1.
std::size_t processorsToRunOn();

}  // namespace pelmot::platform::os
