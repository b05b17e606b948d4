// A launcher in miniature for the termination-signal tests. Run without arguments, it
// installs the termination signals while it may open no descriptor (so their pipe cannot be
// made), starts itself as its server, says "launcher ready" and waits for a signal. The
// server ("server") says "server ready" once it listens for SIGTERM, and "stopped" when SIGTERM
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

extern "C" void onServerTerm(int) {
  say("stopped\n");
  ::_exit(0);
}

int server() {
  struct sigaction action {};
  action.sa_handler = onServerTerm;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  say("server ready\n");
  for (;;) ::pause();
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
