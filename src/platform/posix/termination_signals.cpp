// The self-pipe: the handler only writes one byte, the signal number, to a non-blocking pipe.
// Without one it passes SIGTERM on to the children's groups and lets the signal take its
// default course; everything it touches is a lock-free atomic or an async-signal-safe call.
#include "platform/posix/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/posix/unix_basics.h"

namespace lumivane::posix {

namespace {

// Written once, before any handler is installed, and only read afterwards.
int writeDescriptor = -1;

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The process groups of the running children; 0 marks a free place.
std::array<std::atomic<pid_t>, 64> childGroups{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

extern "C" void onTerminationSignal(int signalNumber) {
  const int savedErrno = errno;
  if (writeDescriptor >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds pending signals that will be read; dropping this one loses
    // nothing the event loop would act on differently.
    [[maybe_unused]] const ssize_t written = ::write(writeDescriptor, &byte, 1);
    errno = savedErrno;
    return;
  }
  for (const std::atomic<pid_t>& group : childGroups) {
    const pid_t leader = group.load();
    if (leader > 0) ::kill(-leader, SIGTERM);
  }
  // Blocked while this handler runs, the signal raised again ends the process on return.
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
  errno = savedErrno;
}

}  // namespace

TerminationSignals& TerminationSignals::install() {
  static TerminationSignals signals;
  // A program started with these signals blocked (some supervisors and shells pass such a
  // mask on) would otherwise never see them, and could not be stopped in an orderly way.
  // Threads started afterwards inherit the caller's mask.
  sigset_t termination;
  sigemptyset(&termination);
  for (const int signalNumber : kTerminationSignals) sigaddset(&termination, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
  return signals;
}

TerminationSignals::TerminationSignals() {
  int descriptors[2];
  if (::pipe2(descriptors, O_NONBLOCK | O_CLOEXEC) == 0) {
    readDescriptor_ = descriptors[0];
    writeDescriptor = descriptors[1];
  } else {
    std::fprintf(stderr,
                 "lumivane: cannot make a pipe for the termination signals (%s); on SIGTERM, "
                 "SIGINT or SIGHUP the server is sent SIGTERM and Lumivane ends at once\n",
                 errnoText(errno).c_str());
  }

  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signalNumber : kTerminationSignals) ::sigaction(signalNumber, &action, nullptr);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

std::vector<int> TerminationSignals::drain() {
  std::vector<int> received;
  if (readDescriptor_ < 0) return received;
  unsigned char buffer[64];
  for (;;) {
    const ssize_t got = ::read(readDescriptor_, buffer, sizeof buffer);
    if (got > 0) {
      received.insert(received.end(), buffer, buffer + got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // 0 cannot happen while the write end is open; EAGAIN means nothing is left.
    return received;
  }
}

void TerminationSignals::addChildGroup(pid_t group) {
  for (std::atomic<pid_t>& place : childGroups) {
    pid_t free = 0;
    if (place.compare_exchange_strong(free, group)) return;
  }
}

void TerminationSignals::removeChildGroup(pid_t group) {
  for (std::atomic<pid_t>& place : childGroups) {
    pid_t expected = group;
    if (place.compare_exchange_strong(expected, 0)) return;
  }
}

}  // namespace lumivane::posix
