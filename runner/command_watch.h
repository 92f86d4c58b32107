#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// What a program may watch of the runner's work, command by command: when
// each job's body runs, and what each command was answered. The runner
// numbers the command lines in the order it takes them up, from 1; a
// watch sees nothing of the commands' meaning or of the device behind the
// platform. A watch must not throw; what it throws is dropped.
namespace pelmot::runner {

// One command as it was answered.
struct Answered {
  std::uint64_t sequence = 0;
  const std::string& line;  // the command line (empty when too long)
  bool tooLong = false;
  platform::WallTime start;  // device time when the line was taken up
  long long ms = 0;          // the reply's "ms"
  const std::string& reply;  // the reply line as sent, with its newline
};

class CommandWatch {
 public:
  virtual ~CommandWatch() = default;

  // On the serving thread, around the body of command `sequence`: just
  // before it runs, and once it has returned (also when it threw). Whatever
  // a watch does here counts in the job's time.
  virtual void bodyStarts(std::uint64_t sequence, const std::string& line) = 0;
  virtual void bodyEnded(std::uint64_t sequence) = 0;

  // On the thread that answers the command, once its reply is made and
  // before it is sent; for every command line, job or not. A job that gave
  // up may still be running then (its bodyEnded comes later), and one that
  // was busy never ran.
  virtual void answered(const Answered& answered) = 0;
};

}  // namespace pelmot::runner
