// Which front end the launcher gets: the tray on a desktop, or the terminal where no display
// server can be reached (a login over SSH, a headless machine). Qt's GUI plugins abort the
// process when they cannot connect, so the choice is made before any Qt object exists, from
// the environment and a look at the display servers' sockets.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace lumivane {

enum class FrontEnd { Desktop, Terminal };

// Connects to a Unix stream socket and closes it again. `abstractName`: the name is in the
// abstract namespace (no file), as X servers also listen.
using UnixConnector = std::function<bool(const std::string& socketPath, bool abstractName)>;

struct FrontEndChoice {
  FrontEnd frontEnd = FrontEnd::Terminal;
  // For the desktop: the display plugin Qt must be asked for, "wayland" where only a Wayland
  // compositor answers and QT_QPA_PLATFORM chooses nothing (Qt would otherwise try X alone
  // and fail), and "" where Qt's own choice serves (an X display answers, or the user chose).
  std::string plugin;
  // True when a named display was waited for, for the whole bound, in vain.
  bool displayNeverCame = false;
};

// Desktop when QT_QPA_PLATFORM asks for a plugin that needs no display (offscreen, minimal);
// when DISPLAY names a local X server (":N", ":N.S", "unix:N") whose socket
// /tmp/.X11-unix/XN answers, on the file system or in the abstract namespace; when DISPLAY
// names a server on another host (not tried: assumed reachable); or when WAYLAND_DISPLAY
// names a socket that answers ($XDG_RUNTIME_DIR/<name>, or the path itself when absolute).
// Terminal otherwise. Connects only through `canConnectUnix`, to each socket at most once.
FrontEndChoice chooseFrontEnd(const Environment& env, const UnixConnector& canConnectUnix);

// A display that is named but not there yet is waited for when nobody is at a terminal: a
// program started by a session's autostart or a user service may run a few seconds before
// the X server or the compositor listens, and the terminal front end would leave that
// session without the item for good. At a terminal (a login over SSH with a stale DISPLAY)
// the terminal front end is what the user wants, at once.
inline constexpr std::chrono::seconds kDisplayWaitBound{15};
inline constexpr std::chrono::milliseconds kDisplayWaitInterval{200};

// The clock and the sleep the wait runs on; the real ones or a test's virtual ones.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// chooseFrontEnd, and when that says Terminal although DISPLAY or WAYLAND_DISPLAY names a
// display and `atTerminal` is false: chooseFrontEnd again every kDisplayWaitInterval, until
// it says Desktop or kDisplayWaitBound has passed since the call.
FrontEndChoice awaitFrontEnd(const Environment& env, bool atTerminal,
                             const UnixConnector& canConnectUnix, const WaitClock& clock);

// The real connector: a non-blocking connect on an AF_UNIX stream socket. False when the path
// does not fit in a socket address.
bool canConnectUnix(const std::string& socketPath, bool abstractName);

}  // namespace lumivane
