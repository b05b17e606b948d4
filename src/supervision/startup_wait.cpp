// Waiting for a freshly started server to answer, and opening the main page when it does.
#include "supervision/startup_wait.h"

#include "shell/launcher.h"

namespace lumivane {

void Launcher::waitForServer(MonotonicTime until) {
  serverAnswers([self = shared_from_this(), until](bool answered) {
    Launcher& launcher = *self;
    if (answered) {
      // An answer with no child of ours comes from someone else's server: it says nothing
      // of ours.
      if (launcher.server) launcher.setServerState(ServerState::Running);
      // Only the first wait that sees the server opens the page, across restarts too; a
      // launch that opens no page leaves every page to the user.
      if (!launcher.opened && !launcher.noBrowser) {
        launcher.opened = true;
        launcher.open("/");
      }
      return;
    }
    // The child is gone: its exit was reported on its own; end silently.
    if (!launcher.server) return;
    // The deadline is on the monotonic clock: a step of the wall clock moves it not.
    if (launcher.platform.monotonicNow() > until) {
      launcher.setServerState(ServerState::StillStarting);
      Alert alert;
      alert.messageText = "Lumivane is taking a long time to start";
      alert.informativeText =
          "It may still be loading. Choose Open Lumivane from the menu bar in a minute, or Show "
          "Log to see what's happening.";
      launcher.runAlert(alert);
      return;
    }
    launcher.platform.asyncAfter(kReprobePause, [self, until] { self->waitForServer(until); });
  });
}

void Launcher::lookAgainIfStillStarting() {
  if (serverState != ServerState::StillStarting) return;
  serverAnswers([self = shared_from_this()](bool answered) {
    if (answered && self->server && self->serverState == ServerState::StillStarting) {
      self->setServerState(ServerState::Running);
    }
  });
}

}  // namespace lumivane
