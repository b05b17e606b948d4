// See front_end.h.
#include "platform/front_end.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/posix/unix_basics.h"

namespace lumivane {

namespace {

// An unset variable and one set to "" both give "", so callers treat them alike.
std::string valueOf(const Environment& env, const std::string& name) {
  const auto found = env.find(name);
  return found == env.end() ? std::string() : found->second;
}

// A display on another host is never tried and counts as reachable. A local one such as ":1" is
// tried at /tmp/.X11-unix/X1, first as a file and then in the abstract namespace.
bool displayReachable(const std::string& display, const UnixConnector& canConnect) {
  const std::optional<posix::XDisplayName> parsed = posix::parseXDisplay(display);
  if (!parsed) return false;
  if (!parsed->isLocal()) return true;
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(parsed->display);
  return canConnect(socket, false) || canConnect(socket, true);
}

bool waylandReachable(const Environment& env, const UnixConnector& canConnect) {
  const std::string name = valueOf(env, "WAYLAND_DISPLAY");
  if (name.empty()) return false;
  // An absolute WAYLAND_DISPLAY is the socket path itself. A relative one needs an absolute
  // XDG_RUNTIME_DIR, else the result is false without any connect.
  if (name.front() == '/') return canConnect(name, false);
  const std::string runtime = valueOf(env, "XDG_RUNTIME_DIR");
  if (runtime.empty() || runtime.front() != '/') return false;
  return canConnect(runtime + "/" + name, false);
}

}  // namespace

FrontEndChoice chooseFrontEnd(const Environment& env, const UnixConnector& canConnectUnix) {
  const std::string plugin = valueOf(env, "QT_QPA_PLATFORM");
  // The plugin may carry options: "offscreen:fontengine=freetype".
  const std::string pluginName = plugin.substr(0, plugin.find(':'));
  if (pluginName == "offscreen" || pluginName == "minimal") return {FrontEnd::Desktop, ""};
  const std::string display = valueOf(env, "DISPLAY");
  if (!display.empty() && displayReachable(display, canConnectUnix)) return {FrontEnd::Desktop, ""};
  if (waylandReachable(env, canConnectUnix)) {
    // "wayland" is asked for only when QT_QPA_PLATFORM is unset, so a plugin the user named stays
    // Qt's to handle.
    return {FrontEnd::Desktop, plugin.empty() ? "wayland" : ""};
  }
  // The default choice: Terminal, no plugin, displayNeverCame false.
  return {};
}

FrontEndChoice awaitFrontEnd(const Environment& env, bool atTerminal,
                             const UnixConnector& canConnectUnix, const WaitClock& clock) {
  FrontEndChoice choice = chooseFrontEnd(env, canConnectUnix);
  if (choice.frontEnd == FrontEnd::Desktop) return choice;
  const bool namesDisplay =
      !valueOf(env, "DISPLAY").empty() || !valueOf(env, "WAYLAND_DISPLAY").empty();
  // There is no wait at a terminal or when neither variable is set; the first answer stands.
  if (atTerminal || !namesDisplay) return choice;
  const auto deadline = clock.now() + kDisplayWaitBound;
  for (;;) {
    const auto left = deadline - clock.now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      choice.displayNeverCame = true;
      return choice;
    }
    // The last look comes at the bound itself, not an interval before or after it.
    clock.sleep(std::min(kDisplayWaitInterval,
                         std::chrono::ceil<std::chrono::milliseconds>(left)));
    choice = chooseFrontEnd(env, canConnectUnix);
    if (choice.frontEnd == FrontEnd::Desktop) return choice;
  }
}

bool canConnectUnix(const std::string& socketPath, bool abstractName) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a NUL byte and is not NUL-terminated.
  const std::size_t offset = abstractName ? 1 : 0;
  // A path name keeps one byte for its terminating NUL, already zero from the value-initialised
  // address. An abstract name loses one byte to its leading NUL instead.
  const std::size_t room = sizeof(address.sun_path) - offset - (abstractName ? 0 : 1);
  if (socketPath.empty() || socketPath.size() > room) return false;
  std::memcpy(address.sun_path + offset, socketPath.data(), socketPath.size());
  // The length covers the family field, the leading NUL of an abstract name, the name, and the
  // trailing NUL of a path name only.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             socketPath.size() + (abstractName ? 0 : 1));

  const posix::Descriptor connection(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!connection.isOpen()) return false;
  int result;
  do {
    result = ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), length);
  } while (result != 0 && errno == EINTR);
  // A listening server with a full backlog says EAGAIN: it is there.
  return result == 0 || errno == EAGAIN || errno == EINPROGRESS;
}

}  // namespace lumivane
