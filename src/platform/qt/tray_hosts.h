// Which tray host the desktop offers right now, and word when that changes: a panel that
// implements StatusNotifierItem hosts (its watcher owns org.kde.StatusNotifierWatcher on the
// session bus), an XEmbed system tray (an X client owns the _NET_SYSTEM_TRAY_S<screen>
// selection), or none. Both are followed by events, never by polling: the bus reports the
// watcher's name changing hands, and the X server reports a tray manager's arrival (the
// MANAGER message on the root window) and departure (its window destroyed).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QString>

namespace lumivane::qt {

inline const QString kStatusNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

class TrayHosts final : public QAbstractNativeEventFilter {
 public:
  // `watcherAppeared` runs each time the watcher's name gets a new owner (a panel started or
  // restarted): the item must register with it again. `changed` runs after any change of
  // either host. Both on the main thread.
  TrayHosts(QDBusConnection bus, std::function<void()> watcherAppeared, std::function<void()> changed);
  ~TrayHosts() override;
  TrayHosts(const TrayHosts&) = delete;
  TrayHosts& operator=(const TrayHosts&) = delete;

  bool statusNotifierWatcher() const { return watcherPresent_; }
  // Asks the X server; false where there is no X display (Wayland, offscreen).
  bool xembedTray();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  struct X11;
  std::unique_ptr<QDBusServiceWatcher> busWatcher_;
  std::unique_ptr<X11> x11_;
  std::function<void()> watcherAppeared_;
  std::function<void()> changed_;
  bool watcherPresent_ = false;
};

}  // namespace lumivane::qt
