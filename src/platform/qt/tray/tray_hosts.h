// Which tray host the desktop offers right now, and word when that changes: a panel that
// implements StatusNotifierItem hosts (its watcher owns org.kde.StatusNotifierWatcher on the
// session bus and says that a host is registered with it), an XEmbed system tray (an X client
// owns the _NET_SYSTEM_TRAY_S<screen> selection), or none; and whether the session bus itself
// has gone. All are followed by events, never by polling: the bus reports the watcher's name
// changing hands, the watcher its hosts coming and going, the bus library the connection's
// end, and the X server a tray manager's arrival (the MANAGER message on the root window) and
// departure (its window destroyed).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QString>

namespace lumivane::qt {

class TrayHosts final : public QAbstractNativeEventFilter {
 public:
  // `watcherAppeared` runs each time the watcher's name gets a new owner (a panel started or
  // restarted): the item must register with it again. `changed` runs after any change of
  // either host. Both on the main thread.
  TrayHosts(QDBusConnection bus, std::function<void()> watcherAppeared,
            std::function<void()> changed);
  ~TrayHosts() override;
  TrayHosts(const TrayHosts&) = delete;
  TrayHosts& operator=(const TrayHosts&) = delete;

  bool statusNotifierWatcher() const { return watcherPresent_; }
  // The watcher's word that a host is registered: its IsStatusNotifierHostRegistered, read
  // when it appears and again when it says a host left, and its StatusNotifierHostRegistered.
  bool statusNotifierHost() const { return hostRegistered_; }
  // The session bus connection broke (its daemon ended); it does not come back.
  bool busLost() const { return busLost_; }
  // Asks the X server; false where there is no X display (Wayland, offscreen).
  bool xembedTray();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  struct X11;
  struct Bus;
  // Asks the watcher whether a host is registered; the answer is dropped if another watcher
  // has appeared since.
  void readHostRegistered();
  void watcherChanged(bool present);
  void lost();

  QDBusConnection bus_;
  std::unique_ptr<Bus> busSignals_;
  std::unique_ptr<QDBusServiceWatcher> busWatcher_;
  std::unique_ptr<X11> x11_;
  std::function<void()> watcherAppeared_;
  std::function<void()> changed_;
  bool watcherPresent_ = false;
  bool hostRegistered_ = false;
  bool busLost_ = false;
  unsigned watcherGeneration_ = 0;  // counts the watcher's appearances
};

}  // namespace lumivane::qt
