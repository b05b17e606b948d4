// Opening the served application's pages in the default browser.
#include "menubar/handoff_url.h"
#include "shell/launcher.h"

namespace lumivane {

bool Launcher::mayOpenPages() {
  std::optional<std::string> foreign = foreignListenerOnPort();
  if (!foreign) return true;
  // The server, if any, keeps running: the pages open again once the port is the user's alone.
  Alert alert;
  alert.messageText = "Lumivane didn't open its page";
  alert.informativeText = std::move(*foreign);
  alert.buttons = {"OK"};
  runAlert(alert);
  return false;
}

void Launcher::open(const std::string& path) {
  lookAgainIfStillStarting();
  if (!mayOpenPages()) return;
  const std::string direct = base + path;
  // Read afresh every time: the served application rewrites the file as it pleases.
  const std::optional<std::string> contents =
      fm.contentsOfFile(appHome() / "data/launch.json", kHandOffFileMaxBytes);
  const std::optional<std::string> handOff = handOffURL(contents, path);
  // The hand-off URL signs the browser in: it goes to the browser by a way that keeps it out
  // of every process's argument list, where other users could read it.
  if (handOff) {
    platform.openSecretURL(*handOff);
  } else {
    platform.openURL(direct);
  }
}

void Launcher::openMain() { open("/"); }

void Launcher::openPairing() { open("/?pair=1"); }

// The credits page needs no login, so it is always opened directly.
void Launcher::openCredits() {
  lookAgainIfStillStarting();
  if (mayOpenPages()) platform.openURL(base + "/licenses");
}

}  // namespace lumivane
