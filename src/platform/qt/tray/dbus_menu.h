// The status item's menu as a com.canonical.dbusmenu object: its wire types, their
// marshalling and the adaptor that serves the menu to tray hosts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/platform.h"

namespace lumivane::qt {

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

// Registers the types above with QtDBus; safe to call more than once.
void registerDBusMenuTypes();

// The dbusmenu properties of one menu entry: a separator's type, or an item's label (with
// '_' doubled, since a single one marks a mnemonic), its shortcut, whether it is enabled and,
// for a checkable item, its check mark ("toggle-type" "checkmark", "toggle-state" 1 or 0, as
// its state reads now).
QVariantMap dbusMenuProperties(const MenuItem& item);

// The default of each property that the dbusmenu protocol lets a menu leave out of an
// entry's properties ("visible" and "enabled" true, "type" "standard", ...); an invalid
// QVariant for a name the protocol does not define.
QVariant dbusMenuDefault(const QString& name);

// com.canonical.dbusmenu, carried by this object itself (exported at /MenuBar): it is the
// object QtDBus gives each call's context, so that an error reply goes to the caller.
//
// The menu owns a snapshot of the entries it was last given, under ids that are never used
// again: a host that acts on an id from an older layout finds no entry, whatever the menu
// holds now. Every method answers, with a reply or an error reply; an id that names no entry
// is answered with org.freedesktop.DBus.Error.InvalidArgs and changes nothing.
class DBusMenu final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  explicit DBusMenu(QObject* parent = nullptr);

  // Takes a snapshot of `menu`'s entries (their properties and actions), numbered from the
  // next unused id, and tells hosts that the layout changed.
  void setMenu(const Menu& menu);
  // Reads the state of every checkable entry again and tells hosts of those that changed
  // (ItemsPropertiesUpdated). True when one did. Also done when a host is about to show the
  // menu.
  bool refreshChecks();
  // The ids of the entries now, in menu order.
  QList<int> ids() const;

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
  struct Entry {
    int id = 0;
    QVariantMap properties;
    std::function<void()> action;  // empty for a separator or a disabled item
    std::function<bool()> checked;  // empty unless checkable
  };

  // The entry `id` names, or null; the root (0) is no entry of the snapshot.
  const Entry* find(int id) const;
  bool exists(int id) const { return id == 0 || find(id) != nullptr; }
  QVariantMap propertiesOf(int id, const QStringList& names) const;
  DBusMenuLayout layoutOf(int id, int depth, const QStringList& names) const;
  // Runs the entry's action from the event loop, after the caller's reply has gone out.
  void click(int id);
  void refuse(const QString& message);

  std::vector<Entry> entries_;
  int nextId_ = 1;
  uint revision_ = 1;
};

}  // namespace lumivane::qt

Q_DECLARE_METATYPE(lumivane::qt::DBusMenuLayout)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemProperties)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemPropertiesList)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemKeys)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemKeysList)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuEvent)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuEventList)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuShortcut)
