// See dbus_menu.h.
#include "platform/qt/tray/dbus_menu.h"

#include <algorithm>

#include <QDBusError>
#include <QDBusMetaType>
#include <QMetaObject>

#include "platform/qt/tray/menu_text.h"

namespace lumivane::qt {

// --- Marshalling --------------------------------------------------------------------------

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout) {
  // Writes the layout as a structure of the id, the property map and then an array of the
  // children, so a layout nests to whatever depth its children list reaches.
  out.beginStructure();
  out << layout.id << layout.properties;
  // Children travel as variants, each holding a layout of its own.
  out.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const DBusMenuLayout& child : layout.children) {
    // Each child is wrapped in a QDBusVariant so it goes out as a variant. Marshalling that
    // variant runs this same operator on the child, which builds the nesting one level per child.
    out << QDBusVariant(QVariant::fromValue(child));
  }
  out.endArray();
  out.endStructure();
  return out;
}

// Reads the shape written above. The children list is cleared first, so reading into a layout that
// was already used replaces its children instead of appending to them.
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout) {
  in.beginStructure();
  in >> layout.id >> layout.properties;
  in.beginArray();
  layout.children.clear();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    // qdbus_cast unpacks the child's variant through this same operator, so reading recurses one
    // level for each level of nesting.
    layout.children.push_back(qdbus_cast<DBusMenuLayout>(child.variant()));
  }
  in.endArray();
  in.endStructure();
  return in;
}

// One element of a GetGroupProperties reply or an ItemsPropertiesUpdated signal: a structure
// holding an id and its property map.
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemProperties& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemProperties& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.endStructure();
  return in;
}

// The removed-properties form, which holds an id and the names of the properties removed from it.
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemKeys& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemKeys& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.endStructure();
  return in;
}

// An EventGroup element, written in the order id, event id, data, timestamp. The operator>> below
// must read the fields in this same order.
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event) {
  out.beginStructure();
  out << event.id << event.eventId << event.data << event.timestamp;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event) {
  in.beginStructure();
  in >> event.id >> event.eventId >> event.data >> event.timestamp;
  in.endStructure();
  return in;
}

// The function-local static runs its initialising lambda once, however many DBusMenu objects are
// built, and C++ makes that first initialisation thread-safe.
void registerDBusMenuTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    qDBusRegisterMetaType<DBusMenuShortcut>();
    return true;
  }();
  (void)registered;
}

// --- Pure helpers -------------------------------------------------------------------------

QVariantMap dbusMenuProperties(const MenuItem& item) {
  // Only values that differ from dbusMenuDefault are written. "enabled" appears only as false, and
  // a separator carries nothing but its type, so a host falls back to the defaults for everything
  // else.
  QVariantMap properties;
  if (item.separator) {
    properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    return properties;
  }
  properties.insert(QStringLiteral("label"), dbusMenuLabel(item.title));
  if (!item.enabled()) properties.insert(QStringLiteral("enabled"), false);
  // A non-empty chord is sent as a shortcut list that holds just that one chord.
  const QStringList chord = keyChord(item.keyEquivalent);
  if (!chord.isEmpty()) {
    properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(DBusMenuShortcut{chord}));
  }
  // The toggle-state stored here, 1 or 0, is the value that refreshChecks later compares against
  // the item's current state.
  if (item.checkable()) {
    properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
    properties.insert(QStringLiteral("toggle-state"), item.checked() ? 1 : 0);
  }
  return properties;
}

QVariant dbusMenuDefault(const QString& name) {
  // The map is built on the first call. value() returns an invalid QVariant for any name not
  // listed, and GetProperty turns that into an error reply.
  static const QVariantMap defaults{
      {QStringLiteral("type"), QStringLiteral("standard")},
      {QStringLiteral("label"), QString()},
      {QStringLiteral("enabled"), true},
      {QStringLiteral("visible"), true},
      {QStringLiteral("icon-name"), QString()},
      {QStringLiteral("icon-data"), QByteArray()},
      {QStringLiteral("shortcut"), QVariant::fromValue(DBusMenuShortcut())},
      {QStringLiteral("toggle-type"), QString()},
      {QStringLiteral("toggle-state"), -1},
      {QStringLiteral("children-display"), QString()},
      {QStringLiteral("disposition"), QStringLiteral("normal")},
      {QStringLiteral("accessible-desc"), QString()},
  };
  return defaults.value(name);
}

// --- com.canonical.dbusmenu ---------------------------------------------------------------

DBusMenu::DBusMenu(QObject* parent) : QObject(parent) { registerDBusMenuTypes(); }

// Ids continue from nextId_ instead of restarting at 1. A first menu of three items gets ids 1 to
// 3 and the next menu gets 4 to 6, so a stale id never matches a new entry. A disabled item keeps
// no action and a non-checkable item keeps no checked getter.
void DBusMenu::setMenu(const Menu& menu) {
  entries_.clear();
  for (const MenuItem& item : menu.itemArray()) {
    entries_.push_back(Entry{nextId_++, dbusMenuProperties(item),
                             item.enabled() ? item.action : nullptr,
                             item.checkable() ? item.checked : nullptr});
  }
  // The revision goes up before the signal, so a host that calls GetLayout in response to it gets
  // the new number back. Parent 0 tells hosts to fetch again from the root.
  ++revision_;
  Q_EMIT LayoutUpdated(revision_, 0);
}

// Compares each checkable entry's getter with its stored toggle-state. For example, a stored 0
// with a getter that now returns true stores 1 and reports {id, {"toggle-state": 1}}. If nothing
// changed, no signal is emitted.
bool DBusMenu::refreshChecks() {
  const QString key = QStringLiteral("toggle-state");
  DBusMenuItemPropertiesList changed;
  for (Entry& entry : entries_) {
    if (!entry.checked) continue;
    const int state = entry.checked() ? 1 : 0;
    if (entry.properties.value(key).toInt() == state) continue;
    entry.properties.insert(key, state);
    changed.push_back({entry.id, {{key, state}}});
  }
  if (changed.isEmpty()) return false;
  Q_EMIT ItemsPropertiesUpdated(changed, {});
  return true;
}

QList<int> DBusMenu::ids() const {
  QList<int> result;
  for (const Entry& entry : entries_) result.push_back(entry.id);
  return result;
}

const DBusMenu::Entry* DBusMenu::find(int id) const {
  // Ids grow in menu order, so the entries are sorted by id.
  const auto found =
      std::lower_bound(entries_.begin(), entries_.end(), id,
                       [](const Entry& entry, int wanted) { return entry.id < wanted; });
  // lower_bound finds the first entry whose id is not below `id`. It counts as a match only when
  // the ids are equal, so an id that falls in a gap or past the last entry gives null.
  return found != entries_.end() && found->id == id ? &*found : nullptr;
}

void DBusMenu::refuse(const QString& message) {
  // Outside a D-Bus call (a direct call from our own code) there is nobody to answer.
  if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, message);
}

// The root carries only "children-display" set to "submenu". When names are given, a name the
// entry does not hold is left out of the result, not filled with its default.
QVariantMap DBusMenu::propertiesOf(int id, const QStringList& names) const {
  QVariantMap all;
  if (id == 0) {
    all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  } else if (const Entry* entry = find(id)) {
    all = entry->properties;
  }
  if (names.isEmpty()) return all;
  QVariantMap chosen;
  for (const QString& name : names) {
    if (all.contains(name)) chosen.insert(name, all.value(name));
  }
  return chosen;
}

DBusMenuLayout DBusMenu::layoutOf(int id, int depth, const QStringList& names) const {
  DBusMenuLayout layout{id, propertiesOf(id, names), {}};
  // Only the root has children: the menu is flat. Any negative depth means all levels (and
  // one less than the lowest int would overflow).
  if (id == 0 && depth != 0) {
    // Each level down receives one less depth. For example, depth 1 from the root lists the
    // entries, and each of them gets depth 0.
    const int below = depth < 0 ? -1 : depth - 1;
    for (const Entry& entry : entries_) layout.children.push_back(layoutOf(entry.id, below, names));
  }
  return layout;
}

uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                         DBusMenuLayout& layout) {
  if (!exists(parentId)) {
    refuse(QStringLiteral("No menu entry %1").arg(parentId));
    return 0;
  }
  layout = layoutOf(parentId, recursionDepth, propertyNames);
  // The reply carries the current revision, which LayoutUpdated also sends, so a host can compare
  // the two.
  return revision_;
}

DBusMenuItemPropertiesList DBusMenu::GetGroupProperties(const QList<int>& ids,
                                                        const QStringList& propertyNames) {
  // Entries that no longer exist are left out: a host may ask with the ids of an older layout.
  DBusMenuItemPropertiesList result;
  // The ids come back in the order they were asked for.
  for (int id : ids) {
    if (exists(id)) result.push_back({id, propertiesOf(id, propertyNames)});
  }
  return result;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString& name) {
  if (!exists(id)) {
    refuse(QStringLiteral("No menu entry %1").arg(id));
    return QDBusVariant(QVariant(0));
  }
  const QVariantMap properties = propertiesOf(id, {});
  // A property the entry does not store falls back to its protocol default. For example, "enabled"
  // on an enabled item is stored nowhere and is answered with true.
  QVariant value = properties.value(name);
  if (!value.isValid()) value = dbusMenuDefault(name);
  if (!value.isValid()) {
    refuse(QStringLiteral("No property %1 of menu entry %2").arg(name).arg(id));
    return QDBusVariant(QVariant(0));
  }
  return QDBusVariant(value);
}

void DBusMenu::click(int id) {
  const Entry* entry = find(id);
  // Separators, disabled items and ids that match no entry, including the root, have no action, so
  // the click does nothing.
  if (!entry || !entry->action) return;
  // The action may take long (quitting stops the server): the host's call is answered first.
  QMetaObject::invokeMethod(this, [action = entry->action] { action(); }, Qt::QueuedConnection);
}

void DBusMenu::Event(int id, const QString& eventId, const QDBusVariant& /*data*/,
                     uint /*timestamp*/) {
  if (!exists(id)) {
    refuse(QStringLiteral("No menu entry %1").arg(id));
    return;
  }
  // Any event other than "clicked" on a known id is answered and has no effect.
  if (eventId == QStringLiteral("clicked")) click(id);
}

QList<int> DBusMenu::EventGroup(const DBusMenuEventList& events) {
  QList<int> idErrors;
  for (const DBusMenuEvent& event : events) {
    if (!exists(event.id)) {
      idErrors.push_back(event.id);
    } else if (event.eventId == QStringLiteral("clicked")) {
      click(event.id);
    }
  }
  // Events with known ids are still acted on when some ids are unknown. The call is refused only
  // when every event names an unknown id. An empty list returns an empty idErrors and no error.
  if (!events.isEmpty() && idErrors.size() == events.size()) {
    refuse(QStringLiteral("No menu entry among the events' ids"));
  }
  return idErrors;
}

bool DBusMenu::AboutToShow(int id) {
  // The entries are all there from the start; only what the check marks say may have changed
  // since (by a hand other than the menu's).
  if (!exists(id)) {
    refuse(QStringLiteral("No menu entry %1").arg(id));
    return false;
  }
  // The return value tells the host whether anything changed. ItemsPropertiesUpdated has already
  // been emitted by then.
  return refreshChecks();
}

QList<int> DBusMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  idErrors.clear();
  QList<int> updatesNeeded;
  bool known = false;
  for (int id : ids) {
    if (!exists(id)) {
      idErrors.push_back(id);
    } else {
      known = true;
    }
  }
  // refreshChecks runs once for the whole group, and only if at least one id is known. A change is
  // reported as id 0, the root, because the menu is flat. Unknown ids are returned in idErrors,
  // and no error reply is sent.
  if (known && refreshChecks()) updatesNeeded.push_back(0);
  return updatesNeeded;
}

}  // namespace lumivane::qt
