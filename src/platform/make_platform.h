// The platform for this session: the desktop backend where a display server answers, the
// terminal front end where none does.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace lumivane {

// Decides from this process's environment and the display servers' sockets (waiting for a
// display that is named but not there yet when standard input is no terminal; see
// awaitFrontEnd), then makes the platform as makeDesktopPlatform or makeTerminalPlatform do,
// with their conditions. A display waited for in vain is reported on standard error.
// `request` is what this start asks of an instance already running.
std::unique_ptr<Platform> makePlatform(int& argc, char** argv, RunningInstanceRequest request);

}  // namespace lumivane
