// See make_platform.h.
#include "platform/make_platform.h"

#include "platform/posix/process_info.h"
#include "platform/qt/desktop_platform.h"
#include "platform/front_end.h"
#include "platform/terminal/terminal_platform.h"

namespace lumivane {

std::unique_ptr<Platform> makePlatform(int& argc, char** argv) {
  const Environment env = posix::processEnvironment();
  switch (chooseFrontEnd(env, canConnectUnix)) {
    case FrontEnd::Desktop:
      return makeDesktopPlatform(argc, argv, desktopPlugin(env, canConnectUnix));
    case FrontEnd::Terminal:
      break;
  }
  return makeTerminalPlatform(argc, argv);
}

}  // namespace lumivane
