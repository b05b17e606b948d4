// The status item's menu as a com.canonical.dbusmenu object: its wire types, their
// marshalling and the adaptor that serves the menu to tray hosts.
#pragma once

#include <optional>
#include <string>

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/platform.h"
#include "platform/qt/status_notifier_item.h"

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
// '_' doubled, since a single one marks a mnemonic), its shortcut and whether it is enabled.
QVariantMap dbusMenuProperties(const MenuItem& item);

// The dbusmenu chords of a key equivalent drawn with Ctrl: "o" is [["Control", "O"]], "O" is
// [["Control", "Shift", "O"]]. Empty for "".
DBusMenuShortcut dbusMenuShortcut(const std::string& keyEquivalent);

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

Q_DECLARE_METATYPE(lumivane::qt::DBusMenuLayout)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemProperties)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemPropertiesList)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemKeys)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuItemKeysList)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuEvent)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuEventList)
Q_DECLARE_METATYPE(lumivane::qt::DBusMenuShortcut)
