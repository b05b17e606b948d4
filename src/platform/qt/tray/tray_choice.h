// Which of the desktop's ways shows the status item, decided from what has been seen of the
// tray hosts: one pure function, so that every combination has a row in a table test.
#pragma once

namespace lumivane::qt {

// The answer to the item's registration with the StatusNotifierItem watcher now on the bus.
enum class Registration {
  NotSent,   // no watcher yet, or the item is not on the bus
  Pending,   // sent, no answer yet
  Accepted,  // the watcher replied
  Refused,   // the watcher answered with an error, or never answered
};

struct TraySightings {
  // The session bus connection broke while the program ran (its daemon ended).
  bool busLost = false;
  // The item owns its objects on the bus and can be registered.
  bool itemPublished = false;
  // A watcher owns org.kde.StatusNotifierWatcher.
  bool watcherPresent = false;
  // That watcher says a host (a panel that draws items) is registered with it, and none has
  // said since that it left.
  bool hostRegistered = false;
  Registration registration = Registration::NotSent;
  // An X client owns the XEmbed system tray selection of the screen.
  bool xembedTray = false;
  // The grace period after start, or after the item was last shown, is over.
  bool graceOver = false;
};

enum class TrayChoice {
  Waiting,             // nothing shows the item yet; the grace period runs
  StatusNotifierItem,  // a panel shows the item published on the bus
  XEmbed,              // an XEmbed tray shows it
  Window,              // the no-tray window stands in
};

// The item counts as shown by a StatusNotifierItem host only when the watcher accepted its
// registration and says that a host is registered: a watcher alone (a desktop daemon's under
// a window manager without a tray, a panel's whose tray plugin is missing) shows nothing.
// XEmbed is used only while no StatusNotifierItem host is there, so that Qt's tray icon never
// publishes a second item over D-Bus. With the bus lost, the window comes at once.
TrayChoice chooseTray(const TraySightings& seen);

}  // namespace lumivane::qt
