// The launcher's state, its two per-user paths, and its answers to the application's events.
#include "shell/launcher.h"

#include "shell/graceful_stop.h"
#include "supervision/port_owner.h"
#include "supervision/startup_wait.h"

namespace lumivane {

const std::int64_t port = 8000;
const std::string base = "http://localhost:" + std::to_string(port);

Launcher::Launcher(Platform& platform, bool noBrowser)
    : platform(platform), noBrowser(noBrowser), resources(platform.resourceURL()), fm(platform.defaultManager()) {}

namespace {

// The first directory of a kind in the user's domain, with `relative` appended. A platform
// that knows no such directory is a broken installation; the path then stays relative to
// nothing and every use of it fails quietly, as a missing file would.
std::filesystem::path userDirectory(FileManager& fm, SearchPathDirectory kind,
                                    const char* relative) {
  const std::vector<std::filesystem::path> found = fm.urlsForDirectory(kind, SearchPathDomain::User);
  return (found.empty() ? std::filesystem::path() : found.front()) / relative;
}

}  // namespace

const std::filesystem::path& Launcher::appHome() {
  if (!storedAppHome) {
    storedAppHome = userDirectory(fm, SearchPathDirectory::ApplicationSupport, "Lumivane");
  }
  return *storedAppHome;
}

const std::filesystem::path& Launcher::logURL() {
  if (!storedLogURL) {
    storedLogURL = userDirectory(fm, SearchPathDirectory::Library, "Logs/Lumivane/lumivane.log");
  }
  return *storedLogURL;
}

void Launcher::setServerState(ServerState next) {
  if (next == serverState) return;
  serverState = next;
  if (StatusButton* button = item ? item->button() : nullptr) {
    button->setToolTipDescription(serverStateText(next, base));
  }
}

int Launcher::runAlert(const Alert& alert) {
  // The launcher has no window of its own: bring the alert in front of whatever has focus.
  platform.activateIgnoringOtherApps();
  return platform.runModal(alert);
}

std::optional<std::string> Launcher::foreignListenerOnPort() {
  const std::optional<PortListener> foreign =
      foreignListener(platform.loopbackListeners(static_cast<std::uint16_t>(port)), platform.userID());
  if (!foreign) return std::nullopt;
  return foreignListenerText(port, *foreign, platform.userName(foreign->uid));
}

void Launcher::applicationDidFinishLaunching() {
  buildMenu();
  // Another user's server on the port would get the user's browser and sign-in link, and
  // would answer the probe as if it were ours: start nothing and open nothing.
  if (std::optional<std::string> foreign = foreignListenerOnPort()) {
    setServerState(ServerState::CouldNotStart);
    Alert alert;
    alert.messageText = "Lumivane couldn't start";
    alert.informativeText = std::move(*foreign);
    runAlert(alert);
    platform.terminate();
    return;
  }
  // Pending work holds the launcher strongly, so it can never run on a launcher that is gone.
  serverAnswers([self = shared_from_this()](bool answered) {
    if (answered) {
      // Something already serves the port: use it, start nothing.
      self->setServerState(ServerState::Reused);
      if (!self->noBrowser) self->open("/");
      return;
    }
    self->startServer();
    self->waitForServer(self->platform.monotonicNow() + kStartupDeadline);
  });
}

bool Launcher::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
  open("/");
  return false;
}

TerminateReply Launcher::applicationShouldTerminate() {
  quitting = true;
  if (!server || !server->isRunning()) return TerminateReply::Now;

  server->interrupt();
  // The one place the main thread sleeps: at most the grace period plus one poll, on the
  // monotonic clock, so that a step of the wall clock neither cuts the grace short nor
  // leaves the quit hanging.
  const MonotonicTime deadline = platform.monotonicNow() + kGracePeriod;
  while (server->isRunning() && platform.monotonicNow() < deadline) {
    platform.sleepFor(kPollInterval);
  }
  if (server->isRunning()) server->terminate();
  return TerminateReply::Now;
}

}  // namespace lumivane
