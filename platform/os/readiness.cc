/*
 * Wraps one epoll instance, where add() stores each descriptor as its event's data for wait() to
 * copy back out, and counts the processors in the affinity mask.
 */
#include "platform/os/readiness.h"

#include <sched.h>
#include <sys/epoll.h>

#include <algorithm>
#include <array>

namespace pelmot::platform::os {

ReadyWatch::ReadyWatch() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

bool ReadyWatch::add(int fd, bool shared) {
  if (!epoll_) return false;
  epoll_event event{};
  // The kernel takes nothing but input with the one-waiter flag; a
  // listener has no half-close to tell anyway.
  event.events = shared ? EPOLLIN | EPOLLEXCLUSIVE : EPOLLIN | EPOLLRDHUP;
  event.data.fd = fd;
  return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

void ReadyWatch::remove(int fd) {
  if (!epoll_) return;
  (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

std::size_t ReadyWatch::wait(std::span<int> ready,
                             std::chrono::milliseconds timeout) {
  // epoll_wait refuses a maximum of 0, so an empty span returns at once, whatever the timeout.
  if (!epoll_ || ready.empty()) return 0;
  constexpr std::size_t kMost = 64;
  std::array<epoll_event, kMost> events;
  const auto longest = std::chrono::milliseconds(86'400'000);
  // Clamped before the cast: 30 days is 2,592,000,000 ms, more than a 32-bit int holds, and -1
  // would block without limit.
  const int wait = timeout.count() <= 0 ? 0
                   : timeout > longest  ? static_cast<int>(longest.count())
                                        : static_cast<int>(timeout.count());
  // With 100 descriptors ready and room for 200, 64 come back; the rest stay ready for later
  // calls.
  const int most = static_cast<int>(std::min(ready.size(), kMost));
  const int got = ::epoll_wait(epoll_.get(), events.data(), most, wait);
  if (got <= 0) return 0;
  for (int i = 0; i < got; ++i) ready[i] = events[i].data.fd;
  return static_cast<std::size_t>(got);
}

std::size_t processorsToRunOn() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails when the kernel's mask is larger than cpu_set_t.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace pelmot::platform::os
