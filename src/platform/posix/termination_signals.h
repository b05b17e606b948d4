// SIGTERM, SIGINT and SIGHUP turned into bytes on a pipe, so the event loop can treat a request
// to terminate like any other input (the self-pipe trick), and SIGPIPE ignored, so the launcher
// does not die writing to a reader that went away.
//
// Without the pipe (no descriptor to spare when it is made) the signals cannot reach the event
// loop. They are handled all the same: the handler sends SIGTERM to the process group of every
// child still running and ends the launcher as the signal would have, so that no server is
// left behind in a group of its own.
#pragma once

#include <sys/types.h>

#include <vector>

namespace lumivane::posix {

class TerminationSignals {
 public:
  // Creates the pipe and installs the handlers on first use; later calls return the same
  // object. When the pipe cannot be made, one line on standard error says so and the
  // handlers stop the children instead. Every call also unblocks the termination signals in
  // the calling thread. Safe to call from any thread; the handlers stay installed for the
  // process's life.
  static TerminationSignals& install();

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Readable whenever a signal is pending; watch it, then call `drain`. -1 without a pipe.
  int readDescriptor() const { return readDescriptor_; }
  // The signal numbers received since the last call, oldest first. Never blocks.
  std::vector<int> drain();

  // The process group of a child that has started, and of one that has ended (call while
  // its pid is still reserved, before it is reaped): the groups a signal stops when there is
  // no pipe. Safe from any thread; a few dozen groups at once are kept, more are not.
  static void addChildGroup(pid_t group);
  static void removeChildGroup(pid_t group);

 private:
  TerminationSignals();
  int readDescriptor_ = -1;
};

}  // namespace lumivane::posix
