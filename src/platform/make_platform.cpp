// See make_platform.h.
#include "platform/make_platform.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/posix/process_info.h"
#include "platform/qt/desktop_platform.h"
#include "platform/front_end.h"
#include "platform/terminal/terminal_platform.h"

namespace lumivane {

std::unique_ptr<Platform> makePlatform(int& argc, char** argv, RunningInstanceRequest request) {
  // glibc gives every thread that allocates an arena of its own, kept for the life of the
  // process. Qt's threads here (the display's event reader, D-Bus) allocate
  // little and seldom: one arena for all keeps an idle launcher small. Set before any thread
  // is started.
  ::mallopt(M_ARENA_MAX, 1);
  const Environment env = posix::processEnvironment();
  const WaitClock realClock{
      std::chrono::steady_clock::now,
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
  const FrontEndChoice choice =
      awaitFrontEnd(env, ::isatty(STDIN_FILENO) == 1, canConnectUnix, realClock);
  switch (choice.frontEnd) {
    case FrontEnd::Desktop:
      return makeDesktopPlatform(argc, argv, choice.plugin, request);
    case FrontEnd::Terminal:
      break;
  }
  if (choice.displayNeverCame) {
    std::fprintf(stderr,
                 "lumivane: the display could not be reached within %lld s (%s); going on in "
                 "the terminal\n",
                 static_cast<long long>(kDisplayWaitBound.count()),
                 posix::displayNames().c_str());
    std::fflush(stderr);
  }
  return makeTerminalPlatform(argc, argv, request);
}

}  // namespace lumivane
