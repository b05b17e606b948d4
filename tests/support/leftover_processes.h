// Makes a test process the reaper of everything its tests start, and ends what a test leaves
// behind. A test that starts processes can leave some running: a child it forgot, or the
// grandchildren of a child that was killed alone because its process group was not what it
// should be. Such orphans would hold the test runner's output pipe open and keep the run from
// ever finishing. As a child subreaper this process inherits every orphaned descendant, so
// they can all be found among its own children.
//
// After each test (and each test suite, for what SetUpTestSuite started), every child that
// was not there before it started is killed, waited for and reaped, and so are the
// descendants that this re-parents to us, until none is left. A child that was still running
// fails the test, named with its pid and command line: a process outliving its test is a
// leak in the test or in the code under test, and killing it quietly would hide exactly the
// fault this is here to catch. A child that had already exited (a zombie) is only reaped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumivane::tests {

// A child of this process as /proc shows it.
struct ChildProcess {
  pid_t pid = 0;
  char state = '?';     // 'Z' once it has exited and waits to be reaped
  std::string command;  // its command line, arguments separated by spaces
};

// The whole of a small /proc file, or nothing when it cannot be read. A process may end
// between the directory listing and the read, and reading its files then fails with ESRCH:
// that is an ordinary outcome here, not an error.
inline std::optional<std::string> readProcFile(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string contents;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(descriptor);
      return std::nullopt;
    }
    if (count == 0) break;
    contents.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return contents;
}

// Every process whose parent is this process (any of its threads).
inline std::vector<ChildProcess> childrenOfThisProcess() {
  const pid_t self = ::getpid();
  std::vector<ChildProcess> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::optional<std::string> stat = readProcFile(entry.path() / "stat");
    if (!stat) continue;  // gone meanwhile
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 4 > stat->size()) continue;
    char state = '?';
    long parent = 0;
    if (std::sscanf(stat->c_str() + close + 2, "%c %ld", &state, &parent) != 2) continue;
    if (parent != self) continue;
    std::string command = readProcFile(entry.path() / "cmdline").value_or("");
    while (!command.empty() && command.back() == '\0') command.pop_back();
    for (char& c : command) {
      if (c == '\0') c = ' ';
    }
    children.push_back(ChildProcess{static_cast<pid_t>(std::stol(name)), state, command});
  }
  return children;
}

inline std::set<pid_t> pidsOf(const std::vector<ChildProcess>& children) {
  std::set<pid_t> pids;
  for (const auto& child : children) pids.insert(child.pid);
  return pids;
}

// Kills, waits for and reaps every child not in `keep`, then the descendants that their end
// hands over to this process, until no such child is left. Returns those that were running.
inline std::vector<ChildProcess> endLeftoverChildren(const std::set<pid_t>& keep) {
  // Bounds a hang; a process killed with SIGKILL ends long before.
  constexpr std::chrono::milliseconds kPatience{20000};
  std::vector<ChildProcess> running;
  // Each round ends one generation; a chain of orphans deeper than this is not a test's.
  for (int round = 0; round < 64; ++round) {
    std::vector<ChildProcess> found;
    for (auto& child : childrenOfThisProcess()) {
      if (!keep.contains(child.pid)) found.push_back(std::move(child));
    }
    if (found.empty()) break;
    for (const auto& child : found) {
      // Through a pidfd, so that the signal and the wait reach this child even if its pid is
      // reaped and reused meanwhile (the code under test may reap its own children).
      const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
      if (handle < 0) continue;  // gone already
      if (child.state != 'Z') {
        running.push_back(child);
        ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
      }
      pollfd ended{handle, POLLIN, 0};
      ::poll(&ended, 1, static_cast<int>(kPatience.count()));
      siginfo_t info{};
      // Another thread (a process object's own reaper) may have reaped it first: then
      // there is nothing left to do.
      ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle), &info,
               WEXITED | WNOHANG);
      ::close(handle);
    }
  }
  return running;
}

// Waits until every child not in `keep` has ended by itself, and reaps it; false when one
// was still running after `patience` (it is left to the check, which kills it and fails).
inline bool awaitChildrenEnding(const std::set<pid_t>& keep,
                                std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::vector<ChildProcess> found;
    for (auto& child : childrenOfThisProcess()) {
      if (!keep.contains(child.pid)) found.push_back(std::move(child));
    }
    if (found.empty()) return true;
    for (const auto& child : found) {
      const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
      if (handle < 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ended{handle, POLLIN, 0};
      const bool gone = ::poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0))) > 0;
      if (gone) {
        siginfo_t info{};
        ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle), &info,
                 WEXITED | WNOHANG);
      }
      ::close(handle);
      if (!gone) return false;
    }
  }
}

// The per-test and per-suite check described at the top of this file.
class LeftoverProcessCheck final : public ::testing::EmptyTestEventListener {
 public:
  // Makes this process a child subreaper and checks every test run after this call. Call it
  // once, in main, before RUN_ALL_TESTS (and before any global environment starts children).
  static void install() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
      std::fprintf(stderr, "PR_SET_CHILD_SUBREAPER failed: orphans are not caught\n");
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoverProcessCheck);
  }

  void OnTestSuiteStart(const ::testing::TestSuite&) override {
    suiteBefore_ = pidsOf(childrenOfThisProcess());
  }
  void OnTestStart(const ::testing::TestInfo&) override {
    testBefore() = pidsOf(childrenOfThisProcess());
  }

  // For a test that started processes which end by themselves, but not necessarily before
  // the test does (a browser or opener started detached, whose output the test has read):
  // waits for them to end instead of having them killed as leftovers. Call it on the main
  // thread of the test, at its end.
  static bool awaitProcessesOfThisTest(std::chrono::milliseconds patience) {
    return awaitChildrenEnding(testBefore(), patience);
  }
  // OnTestEnd runs in the reverse order of the listeners: this one, appended after the
  // printer, runs before it, so the failure is counted and shown for this test.
  void OnTestEnd(const ::testing::TestInfo&) override { check(testBefore(), "this test"); }
  void OnTestSuiteEnd(const ::testing::TestSuite&) override {
    check(suiteBefore_, "this test suite");
  }

 private:
  static void check(const std::set<pid_t>& before, const char* what) {
    for (const auto& child : endLeftoverChildren(before)) {
      ADD_FAILURE() << "A process outlived " << what << " and was killed: pid " << child.pid
                    << " (" << child.command << ")";
    }
  }

  // The children there were when the running test started; one test runs at a time.
  static std::set<pid_t>& testBefore() {
    static std::set<pid_t> pids;
    return pids;
  }

  std::set<pid_t> suiteBefore_;
};

}  // namespace lumivane::tests
