// The status item published on the session bus as a StatusNotifierItem, with its menu as a
// com.canonical.dbusmenu object: the way panels on X11 and Wayland alike show tray items.
// Publishing it ourselves, rather than through QSystemTrayIcon, lets the item reach a panel
// that starts after us or restarts: Qt decides once per process whether a tray host exists.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/platform.h"

namespace lumivane::qt {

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

// A menu entry and, to the depth asked for, the entries below it.
struct DBusMenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<DBusMenuLayout> children;
};

struct DBusMenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

struct DBusMenuItemKeys {
  int id = 0;
  QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

struct DBusMenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// Key chords, each a list of modifiers and a key: [["Control", "O"]].
using DBusMenuShortcut = QList<QStringList>;

// The sides, in pixels, that panels draw a tray picture at, at one and two densities, small
// to large.
inline constexpr int kTrayPictureSides[] = {16, 18, 22, 24, 32, 36, 48};

// The pictures a panel may choose from, at kTrayPictureSides: `pictureAt(side)` drawn for
// each, centred on a transparent square of that side.
SniPixmaps sniPixmaps(const std::function<QImage(int side)>& pictureAt);

// The dbusmenu properties of one menu entry: a separator's type, or an item's label (with
// '_' doubled, since a single one marks a mnemonic), its shortcut and whether it is enabled.
QVariantMap dbusMenuProperties(const MenuItem& item);

// The dbusmenu chords of a key equivalent drawn with Ctrl: "o" is [["Control", "O"]], "O" is
// [["Control", "Shift", "O"]]. Empty for "".
DBusMenuShortcut dbusMenuShortcut(const std::string& keyEquivalent);

class StatusNotifierItem final : public QObject {
  Q_OBJECT

 public:
  // `id` names the application to panels; `popUpMenu` shows the menu at a point on the
  // screen, for panels that ask the item to show its menu itself.
  StatusNotifierItem(QDBusConnection bus, QString id, std::function<void(QPoint)> popUpMenu);
  ~StatusNotifierItem() override;

  // True when the item owns its name and objects on the bus and so can be registered.
  bool published() const { return published_; }
  QString serviceName() const { return serviceName_; }

  void setPixmaps(SniPixmaps pixmaps);
  // The icon by name from an icon theme, which hosts that find it draw instead of the
  // pixmaps (a symbolic one in their own colours), and the directory holding that theme
  // when it is none of the system's. Empty: the pixmaps alone.
  void setIconName(QString name, QString themePath);
  void setToolTip(const QString& toolTip);
  // Replaces the menu; entries are numbered from 1 in menu order, 0 being the root.
  void setMenu(const Menu* menu);

  // Asks the watcher at the bus name `watcher` to show the item. Returns at once; a failure
  // is left for the next time a watcher appears.
  void registerWith(const QString& watcher);

  // For the adaptors.
  QString id() const { return id_; }
  QString title() const { return QStringLiteral("Lumivane"); }
  const SniPixmaps& pixmaps() const { return pixmaps_; }
  const QString& iconName() const { return iconName_; }
  const QString& iconThemePath() const { return iconThemePath_; }
  const QString& toolTip() const { return toolTip_; }
  uint revision() const { return revision_; }
  const Menu* menu() const { return menu_; }
  void popUpMenu(QPoint at) { popUpMenu_(at); }
  // Runs the action of entry `id` from the event loop, after the caller's reply has gone out.
  bool choose(int id);

 Q_SIGNALS:
  void iconChanged();
  void toolTipChanged();
  void layoutChanged(uint revision);

 private:
  QDBusConnection bus_;
  QString id_;
  std::function<void(QPoint)> popUpMenu_;
  QString serviceName_;
  bool published_ = false;
  SniPixmaps pixmaps_;
  QString iconName_;
  QString iconThemePath_;
  QString toolTip_;
  const Menu* menu_ = nullptr;
  uint revision_ = 1;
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
  // itself, a middle click, a request for the context menu): each shows the menu.
  void Activate(int x, int y);
  void SecondaryActivate(int x, int y);
  void ContextMenu(int x, int y);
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

// com.canonical.dbusmenu at /MenuBar.
class DBusMenuAdaptor final : public QDBusAbstractAdaptor, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  // Exported on `host`; reads the menu of `item`.
  DBusMenuAdaptor(QObject* host, StatusNotifierItem* item);

  uint version() const { return 3; }
  QString textDirection() const { return QStringLiteral("ltr"); }
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

 public Q_SLOTS:
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                 lumivane::qt::DBusMenuLayout& layout);
  lumivane::qt::DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                              const QStringList& propertyNames);
  QDBusVariant GetProperty(int id, const QString& name);
  void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  QList<int> EventGroup(const lumivane::qt::DBusMenuEventList& events);
  bool AboutToShow(int id);
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

 Q_SIGNALS:
  void ItemsPropertiesUpdated(const lumivane::qt::DBusMenuItemPropertiesList& updatedProps,
                              const lumivane::qt::DBusMenuItemKeysList& removedProps);
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  // The entry `id` and its children down to `depth` levels (-1: all), with the properties
  // named (all when none is).
  std::optional<DBusMenuLayout> layoutOf(int id, int depth, const QStringList& names) const;
  QVariantMap propertiesOf(int id, const QStringList& names) const;

  StatusNotifierItem* item_;
};

}  // namespace lumivane::qt

Q_DECLARE_METATYPE(lumivane::qt::SniPixmap)
Q_DECLARE_METATYPE(lumivane::qt::SniPixmaps)
Q_DECLARE_METATYPE(lumivane::qt::SniToolTip)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuLayout)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemProperties)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemPropertiesList)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemKeys)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemKeysList)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuEvent)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuEventList)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuShortcut)
