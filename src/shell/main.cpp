// Answers --help and --version (and refuses other arguments) before anything starts; then
// makes the platform for this session (the desktop, or the terminal where no display server
// answers), wires it to the one launcher and runs the event loop.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/make_platform.h"
#include "shell/command_line.h"
#include "shell/launcher.h"

namespace {

// The application and the launcher live until the process ends; the application's delegate
// reference does not own the launcher, this does.
std::unique_ptr<lumivane::Platform> app;
std::shared_ptr<lumivane::Launcher> launcher;

// Prints the answer to a command line that does not start Lumivane. A text that cannot be
// written (standard output closed or full) is a failure, not status 0.
int printAnswer(const lumivane::CommandLineAnswer& answer) {
  bool written = std::fputs(answer.standardOutput.c_str(), stdout) >= 0;
  written = std::fflush(stdout) == 0 && written;
  std::fputs(answer.standardError.c_str(), stderr);
  if (!written && answer.exitStatus == 0) return 1;
  return answer.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  const auto commandLine =
      lumivane::readCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                                LUMIVANE_VERSION);
  if (!commandLine.start) return printAnswer(commandLine);
  app = lumivane::makePlatform(argc, argv,
                               commandLine.noBrowser ? lumivane::RunningInstanceRequest::Nothing
                                                     : lumivane::RunningInstanceRequest::Reopen);
  launcher = std::make_shared<lumivane::Launcher>(*app, commandLine.noBrowser);
  app->setDelegate(launcher.get());
  app->setActivationPolicy(lumivane::ActivationPolicy::Accessory);
  return app->run();
}
