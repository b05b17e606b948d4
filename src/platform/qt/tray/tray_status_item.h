// The status item on a Linux desktop and its button (picture, title, tooltip). The item
// follows the tray hosts as they come and go:
// - a StatusNotifierItem watcher on the session bus (most panels, X11 and Wayland): the item
//   published over D-Bus registers with it, again each time a watcher appears;
// - otherwise an XEmbed tray on the X screen: a QSystemTrayIcon docks into it;
// - neither, for a grace period: the no-tray window stands in, until a host appears.
// Whichever shows the item, there is one menu and one action per choice.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QSizeF>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/platform.h"
#include "platform/qt/tray/tray_choice.h"
#include "platform/qt/tray/tray_pictures.h"

namespace lumivane::qt {

class NoTrayWindow;
class StatusNotifierItem;
class TrayHosts;

// How long after start, or after the last host went away, the item waits for a tray host
// before the no-tray window stands in: long enough for a panel that starts with the session.
inline constexpr std::chrono::milliseconds kNoTrayGrace{3000};

// Where the item's own menu opens when a panel asks for it (Activate and the like): at the
// pointer, where its position is known, as a menu opened by a click would. Else at the point
// the panel gave, which panels send in no agreed unit (device pixels on some, logical ones on
// others): it is taken as device pixels and converted with `devicePixelRatio`, the ratio of
// the screen it falls on, so that on a scaled desktop the menu still opens by the panel.
QPoint menuPoint(std::optional<QPoint> pointer, QPoint panelPoint, qreal devicePixelRatio);

// The side of the square the XEmbed icon asks its tray for, from the size the tray gave its
// window and the side asked for last. A tray sets one side of an icon's window, the height in
// a horizontal tray and the width in a vertical one, and takes the other from what the icon
// asks for: the side the tray set is the one that differs from what was asked; where both
// differ (or neither), the smaller one, which can never make the icon grow by itself.
int xembedIconSide(QSize given, int asked);

class TrayStatusButton final : public StatusButton {
 public:
  enum class Change { Picture, ToolTip };
  // `changed` runs after each change of what the button shows, saying what changed: a new
  // picture is drawn again at every tray size, a new tooltip is not.
  explicit TrayStatusButton(std::function<void(Change)> changed) : changed_(std::move(changed)) {}

  // Reads the image's file; one that can no longer be read shows as no image. A template
  // image also brings the symbolic icon beside it, when the bundle has one.
  void setImage(Image image) override;
  void setTitle(const std::string& title) override;
  void setToolTip(const std::string& toolTip) override;
  void setToolTipDescription(const std::string& description) override;

  // The icon to show: the image when one is set, else the drawn title, else a blank one
  // (a tray icon needs a picture to be shown at all).
  QIcon currentIcon() const;
  // The same, drawn for a square of `side` pixels.
  QImage currentPicture(int side) const;
  QString toolTip() const { return toolTip_; }
  QString toolTipDescription() const { return toolTipDescription_; }
  // The tooltip where it is one text: the title, and the description on a line of its own.
  QString toolTipLines() const;
  // The symbolic icon that stands for the picture, when there is one.
  const std::optional<ThemeIcon>& themeIcon() const { return themeIcon_; }

 private:
  std::function<void(Change)> changed_;
  std::unique_ptr<FileImage> image_;
  std::optional<ThemeIcon> themeIcon_;
  QString title_;
  QString toolTip_;
  QString toolTipDescription_;
};

class TrayStatusItem final : public StatusItem {
 public:
  // Publishes the item on `bus` (when connected) and shows `window` when no host is there
  // `grace` after start or after the last host left. The window must outlive the item.
  TrayStatusItem(QDBusConnection bus, NoTrayWindow& window, std::chrono::milliseconds grace);
  ~TrayStatusItem() override;

  StatusButton* button() override { return &button_; }
  void setMenu(Menu menu) override;

  // True while the grace period runs: nothing shows the item yet, and the window comes
  // when the period ends.
  bool waitingForHost() const { return grace_.isActive(); }

 private:
  void buttonChanged(TrayStatusButton::Change change);
  // Sets every check mark (in the own menu, the published one and the window) to what its
  // item's state reads now.
  void refreshChecks();
  // Offers the item to the watcher now on the bus and follows its answer.
  void registerItem();
  // Decides, from the event loop, which of the three shows the item.
  void scheduleUpdate();
  void update();
  // Shows the item's own menu; false where it cannot be shown (on Wayland).
  bool popUpMenu(QPoint at);

  QObject context_;  // owns the timers and connections of this item
  // Expires with the item: an action that outlives it (kept by the window) refreshes nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Menu items_;       // keeps the actions the entries call
  std::unique_ptr<QMenu> menu_;
  TrayStatusButton button_;
  std::unique_ptr<StatusNotifierItem> published_;
  std::unique_ptr<QSystemTrayIcon> xembed_;
  std::unique_ptr<TrayHosts> hosts_;
  NoTrayWindow& window_;
  QTimer grace_;
  bool updatePending_ = false;
  bool graceOver_ = false;  // no host came within the grace period
  Registration registration_ = Registration::NotSent;
  unsigned registrations_ = 0;  // counts the registrations sent; only the last one's answer counts
};

}  // namespace lumivane::qt
