// The status item published on the session bus as a StatusNotifierItem, with its menu as a
// com.canonical.dbusmenu object (dbus_menu.h): the way panels on X11 and Wayland alike show
// tray items. Publishing it ourselves, rather than through QSystemTrayIcon, lets the item
// reach a panel that starts after us or restarts: Qt decides once per process whether a tray
// host exists. The item's properties are read through StatusNotifierItemAdaptor's Q_PROPERTY
// list: a new property is one line there and one reader.
#pragma once

#include <chrono>
#include <functional>

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include "platform/app_identity.h"
#include "platform/platform.h"
#include "platform/qt/tray/tray_pictures.h"

namespace lumivane::qt {

class DBusMenu;

// One picture of the item: ARGB32 pixels in network byte order, row by row.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray pixels;
};
using SniPixmaps = QList<SniPixmap>;

// (icon name, pictures, title, description)
struct SniToolTip {
  QString iconName;
  SniPixmaps pixmaps;
  QString title;
  QString description;
};

// The pictures a panel may choose from, at kTrayPictureSides: `pictureAt(side)` drawn for
// each, centred on a transparent square of that side.
SniPixmaps sniPixmaps(const std::function<QImage(int side)>& pictureAt);

// The error a click answers with where the item cannot show a menu of its own (a Wayland
// client cannot place one): hosts that get an error for a click show the published menu.
inline constexpr char kNoOwnMenuError[] = "io.lumivane.Launcher.Error.NoOwnMenuHere";

// How long a watcher may take to answer a registration before it counts as refused.
inline constexpr std::chrono::milliseconds kRegistrationTimeout{10000};

class StatusNotifierItem final : public QObject {
  Q_OBJECT

 public:
  // `id` names the application to panels; `popUpMenu` shows the menu at a point on the
  // screen, for panels that ask the item to show its menu itself, and says whether it could.
  StatusNotifierItem(QDBusConnection bus, QString id, std::function<bool(QPoint)> popUpMenu);
  ~StatusNotifierItem() override;

  // True when the item owns its name and objects on the bus and so can be registered.
  bool published() const { return published_; }

  void setPixmaps(SniPixmaps pixmaps);
  // The icon by name from an icon theme, which hosts that find it draw instead of the
  // pixmaps (a symbolic one in their own colours), and the directory holding that theme
  // when it is none of the system's. Empty: the pixmaps alone.
  void setIconName(QString name, QString themePath);
  // The tooltip's title and the text under it.
  void setToolTip(const QString& title, const QString& description);
  // Replaces the menu the item exports with a snapshot of `menu`.
  void setMenu(const Menu& menu);
  // See DBusMenu::refreshChecks.
  void refreshChecks();

  // Asks the watcher at the bus name `watcher` to show the item. Returns at once; `answered`
  // runs later, on the main thread, with whether the watcher accepted (false on an error
  // reply or none within kRegistrationTimeout). Not called once the item is destroyed.
  void registerWith(const QString& watcher, std::function<void(bool accepted)> answered);

  // For the adaptors.
  QString id() const { return id_; }
  QString title() const { return QString::fromLatin1(kApplicationName); }
  const SniPixmaps& pixmaps() const { return pixmaps_; }
  const QString& iconName() const { return iconName_; }
  const QString& iconThemePath() const { return iconThemePath_; }
  const QString& toolTipTitle() const { return toolTipTitle_; }
  const QString& toolTipDescription() const { return toolTipDescription_; }
  // Shows the menu for a click; where it cannot, answers `call` with kNoOwnMenuError.
  void click(QPoint at, const QDBusMessage& call);

 Q_SIGNALS:
  void iconChanged();
  void toolTipChanged();

 private:
  QDBusConnection bus_;
  QString id_;
  std::function<bool(QPoint)> popUpMenu_;
  QString serviceName_;
  bool published_ = false;
  SniPixmaps pixmaps_;
  QString iconName_;
  QString iconThemePath_;
  QString toolTipTitle_;
  QString toolTipDescription_;
  DBusMenu* menu_;  // a child of the item
};

// org.kde.StatusNotifierItem at /StatusNotifierItem.
class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconThemePath READ iconThemePath)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(lumivane::qt::SniPixmaps IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ emptyText)
  Q_PROPERTY(lumivane::qt::SniPixmaps OverlayIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionIconName READ emptyText)
  Q_PROPERTY(lumivane::qt::SniPixmaps AttentionIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionMovieName READ emptyText)
  Q_PROPERTY(lumivane::qt::SniToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)

 public:
  explicit StatusNotifierItemAdaptor(StatusNotifierItem* item);

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return item_->id(); }
  QString title() const { return item_->title(); }
  QString status() const { return QStringLiteral("Active"); }
  int windowId() const { return 0; }
  QString emptyText() const { return {}; }
  QString iconName() const { return item_->iconName(); }
  QString iconThemePath() const { return item_->iconThemePath(); }
  lumivane::qt::SniPixmaps iconPixmap() const { return item_->pixmaps(); }
  lumivane::qt::SniPixmaps noPixmaps() const { return {}; }
  lumivane::qt::SniToolTip toolTip() const;
  // The item has nothing to do on a click but show its menu: panels show it on any click.
  bool itemIsMenu() const { return true; }
  QDBusObjectPath menu() const;

 public Q_SLOTS:
  // Clicks that panels pass on (a primary click where the panel does not show the menu
  // itself, a middle click, a request for the context menu): each shows the menu, or answers
  // with kNoOwnMenuError where the item cannot show one, so that the panel shows the
  // published menu instead.
  void Activate(int x, int y, const QDBusMessage& call);
  void SecondaryActivate(int x, int y, const QDBusMessage& call);
  void ContextMenu(int x, int y, const QDBusMessage& call);
  void Scroll(int delta, const QString& orientation);

 Q_SIGNALS:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  StatusNotifierItem* item_;
};

}  // namespace lumivane::qt

Q_DECLARE_METATYPE(lumivane::qt::SniPixmap)
Q_DECLARE_METATYPE(lumivane::qt::SniPixmaps)
Q_DECLARE_METATYPE(lumivane::qt::SniToolTip)
