// TerminationSignals: each termination signal arrives as its number on the pipe, in order, a
// write to a closed pipe fails instead of killing the process, and without a pipe a SIGTERM
// still stops the server.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/posix/process.h"
#include "platform/posix/termination_signals.h"
#include "platform/posix/unix_basics.h"
#include "posix_support.h"
#include "support/leftover_processes.h"

namespace lumivane::posix {
namespace {

TEST(TerminationSignals, SignalsArriveOnThePipeInOrder) {
  TerminationSignals& signals = TerminationSignals::install();
  EXPECT_EQ(&TerminationSignals::install(), &signals);
  ASSERT_GE(signals.readDescriptor(), 0);
  EXPECT_TRUE(signals.drain().empty());

  // kill, not raise: a signal to the process, as a session manager or `kill` would send it.
  for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGTERM}) {
    ASSERT_EQ(::kill(::getpid(), signalNumber), 0);
  }
  pollfd watched{signals.readDescriptor(), POLLIN, 0};
  const auto patience = std::chrono::milliseconds(testing::kPatience);
  ASSERT_EQ(::poll(&watched, 1, static_cast<int>(patience.count())), 1);
  // Sent to the process, a signal may be handled by any thread; all four are in the pipe by
  // the time the last kill returned to a thread that does not block them.
  std::vector<int> received;
  while (received.size() < 4 && ::poll(&watched, 1, static_cast<int>(patience.count())) == 1) {
    const auto more = signals.drain();
    received.insert(received.end(), more.begin(), more.end());
  }
  EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP, SIGINT, SIGTERM}));
  EXPECT_TRUE(signals.drain().empty());
}

// A process started with the termination signals blocked still receives them once the
// handlers are installed. Checked in a forked child, whose mask the test may change.
TEST(TerminationSignals, ABlockedTerminationSignalIsUnblockedAndArrives) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    TerminationSignals& signals = TerminationSignals::install();
    signals.drain();
    ::kill(::getpid(), SIGTERM);
    pollfd watched{signals.readDescriptor(), POLLIN, 0};
    if (::poll(&watched, 1, 10'000) != 1) ::_exit(2);
    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
    const bool unblocked = !sigismember(&now, SIGTERM) && !sigismember(&now, SIGHUP);
    ::_exit(signals.drain() == std::vector<int>{SIGTERM} && unblocked ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the signal never arrived; 1: wrong signal or mask";
}

TEST(TerminationSignals, WritingToAClosedPipeFailsInsteadOfKilling) {
  TerminationSignals::install();
  int descriptors[2];
  ASSERT_EQ(::pipe2(descriptors, O_CLOEXEC), 0);
  ::close(descriptors[0]);
  DescriptorFile writer(descriptors[1]);
  EXPECT_FALSE(writer.writeData("nobody reads this"));
}

// The launcher's own dispositions are not the server's: it still gets SIGPIPE and SIGINT
// at their defaults.
TEST(TerminationSignals, ChildrenStartWithDefaults) {
  TerminationSignals::install();
  testing::OutputPipe output;
  auto record = testing::HandlerRecord::make();
  ProcessDescription description;
  description.executableURL = LUMIVANE_POSIX_PROBE_CHILD;
  description.arguments = {"report"};
  description.standardOutput = output.writeEnd;
  description.terminationHandler = record->handler();
  ASSERT_TRUE(spawnProcess(std::move(description)).process);
  const auto ignored =
      testing::valuesOf(testing::parseReport(output.readUntil(testing::kReportEnd)), "SigIgn");
  EXPECT_TRUE(record->waitUntilDone());
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(testing::withoutLibcSignals(ignored[0]), 0u);
}

// A launcher that could not make the pipe (no descriptor to spare) says so on standard error;
// a SIGTERM then reaches the server, in its own process group, and ends the launcher as
// SIGTERM would have.
TEST(TerminationSignals, WithoutThePipeSigtermStillStopsTheServer) {
  testing::TemporaryDirectory directory;
  const auto errors = directory / "stderr";
  testing::OutputPipe output;
  auto record = testing::HandlerRecord::make();
  ProcessDescription description;
  description.executableURL = LUMIVANE_POSIX_SIGNALS_CHILD;
  description.environment = {{"PATH", "/usr/bin:/bin"}};
  description.standardOutput = output.writeEnd;
  description.standardError =
      std::make_shared<DescriptorFile>(openFile(errors, O_WRONLY | O_CREAT | O_EXCL, 0600));
  description.terminationHandler = record->handler();
  const LaunchResult launched = spawnProcess(std::move(description));
  ASSERT_TRUE(launched.process) << launched.localizedDescription;
  const auto stop = testing::ScopeExit([&] { launched.process->interrupt(); });
  // The launcher has its server, and the server listens: in either order.
  std::string lines;
  for (int line = 0; line < 2; ++line) lines += output.readUntil("\n");
  ASSERT_NE(lines.find("launcher ready\n"), std::string::npos) << lines;
  ASSERT_NE(lines.find("server ready\n"), std::string::npos) << lines;

  launched.process->terminate();
  EXPECT_EQ(output.readUntil("stopped\n"), "stopped\n") << "the server never got SIGTERM";
  ASSERT_TRUE(record->waitUntilDone());
  EXPECT_EQ(record->status(), SIGTERM);
  const std::string said = testing::readFile(errors);
  EXPECT_EQ(said.rfind("lumivane: cannot make a pipe for the termination signals", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  // The server, ours since its launcher ended, ends by itself once it has said so.
  EXPECT_TRUE(tests::LeftoverProcessCheck::awaitProcessesOfThisTest(testing::kPatience));
}

}  // namespace
}  // namespace lumivane::posix
