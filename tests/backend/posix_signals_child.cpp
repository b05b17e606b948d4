// A launcher in miniature for the termination-signal tests. Run without arguments, it
// installs the termination signals while it may open no descriptor (so their pipe cannot be
// made), starts itself as its server, says "launcher ready" and waits for a signal. The
// server ("server") says "server ready" once it waits for SIGTERM, and "stopped" when SIGTERM
// reaches it. Both write to the same standard output.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/posix/process.h"
#include "platform/posix/termination_signals.h"

namespace {

void say(const char* line) {
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, std::strlen(line));
}

// SIGTERM is taken synchronously: blocked, then waited for. With a handler and pause(), the
// thread sanitizer's build lost it about one run in six: the launcher's kill() of the
// server's group succeeded, yet the server stayed in pause() with nothing pending and its
// handler never ran. That runtime takes every signal first and runs the program's handler
// only at a point it deems safe, and for this one that point never came.
int server() {
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  if (::sigprocmask(SIG_BLOCK, &termination, nullptr) != 0) return 71;
  say("server ready\n");
  int received = 0;
  while (::sigwait(&termination, &received) != 0) {
  }
  say("stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "server") return server();

  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 71;
  const rlim_t usual = limit.rlim_cur;
  // Descriptors 0, 1 and 2 are open: with a limit of 3 no other can be made.
  limit.rlim_cur = 3;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 71;
  lumivane::posix::TerminationSignals::install();
  limit.rlim_cur = usual;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 71;

  lumivane::ProcessDescription description;
  description.executableURL = "/proc/self/exe";
  description.arguments = {"server"};
  if (!lumivane::posix::spawnProcess(std::move(description)).process) return 70;
  say("launcher ready\n");
  for (;;) ::pause();
}
