// The factory of the desktop backend: the platform interface on a Linux desktop, built on Qt
// (application, event loop, tray, alerts, HTTP, D-Bus) and the POSIX helpers beside it
// (processes, files, signals, the instance lock). Qt stays behind this header.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace lumivane {

// Creates the application object; call once, on the main thread, before anything else of the
// platform. `argc` and `argv` must outlive the platform (main's own do). Also installs the
// handlers that turn SIGTERM, SIGINT and SIGHUP into termination requests. `plugin` names
// the display plugin Qt must use ("wayland"), or is empty for Qt's own choice. A display
// that refuses Qt, or does not answer within kDisplayTimeout, ends the process with status 1
// and a message on standard error. A display connection that breaks later is a termination
// request that cannot be refused: the delegate is asked (the server's graceful stop), then the
// process ends with status 1 and one line on standard error. `request` is what `run` asks of
// an instance already running, before this one ends: with status 0, or 1 when it does not
// answer.
std::unique_ptr<Platform> makeDesktopPlatform(
    int& argc, char** argv, const std::string& plugin = {},
    RunningInstanceRequest request = RunningInstanceRequest::Reopen);

inline constexpr std::chrono::seconds kDisplayTimeout{10};

}  // namespace lumivane
