// See dbus_menu.h.
#include "platform/qt/dbus_menu.h"

#include <cctype>
#include <optional>

#include <QDBusMetaType>

namespace lumivane::qt {

// --- Marshalling --------------------------------------------------------------------------

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout) {
  // Each layout goes out as the structure (id, properties, children), with the children as an
  // array of variants, each variant wrapping a whole layout in turn, so the nesting can go to any
  // depth.
  out.beginStructure();
  out << layout.id << layout.properties;
  // Children travel as variants, each holding a layout of its own.
  out.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const DBusMenuLayout& child : layout.children) out << QDBusVariant(QVariant::fromValue(child));
  out.endArray();
  out.endStructure();
  return out;
}

// Reading undoes the writing. The children are cleared first so a layout that is read into again
// keeps no old entries. Each child variant is cast back with qdbus_cast, which reaches this
// operator again for the next level.
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout) {
  in.beginStructure();
  in >> layout.id >> layout.properties;
  in.beginArray();
  layout.children.clear();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    layout.children.push_back(qdbus_cast<DBusMenuLayout>(child.variant()));
  }
  in.endArray();
  in.endStructure();
  return in;
}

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

// The static local is initialised once even with several threads, so each type is registered on
// the first call only and later calls do nothing.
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

DBusMenuShortcut dbusMenuShortcut(const std::string& keyEquivalent) {
  // Traced: "o" is lower case and printable, so it gives ["Control", "O"]. "O" adds Shift and
  // gives ["Control", "Shift", "O"]. A longer key such as "F5", or a single character that is not
  // printable, is passed on unchanged after "Control". Only one chord is ever returned.
  if (keyEquivalent.empty()) return {};
  QStringList chord{QStringLiteral("Control")};
  const auto c = static_cast<unsigned char>(keyEquivalent.front());
  if (keyEquivalent.size() == 1 && std::isupper(c)) chord << QStringLiteral("Shift");
  if (keyEquivalent.size() == 1 && std::isgraph(c)) {
    chord << QString(QChar(std::toupper(c)));
  } else {
    chord << QString::fromStdString(keyEquivalent);
  }
  return {chord};
}

QVariantMap dbusMenuProperties(const MenuItem& item) {
  QVariantMap properties;
  // A separator carries only its type, with no label, enabled flag or shortcut.
  if (item.separator) {
    properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    return properties;
  }
  properties.insert(QStringLiteral("label"),
                    QString::fromStdString(item.title).replace(u'_', QStringLiteral("__")));
  // "enabled" is written only when it is false, so an enabled item has no such key at all.
  if (!item.enabled()) properties.insert(QStringLiteral("enabled"), false);
  const DBusMenuShortcut shortcut = dbusMenuShortcut(item.keyEquivalent);
  if (!shortcut.isEmpty()) properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(shortcut));
  return properties;
}

// --- com.canonical.dbusmenu ---------------------------------------------------------------

DBusMenuAdaptor::DBusMenuAdaptor(QObject* host, StatusNotifierItem* item)
    : QDBusAbstractAdaptor(host), item_(item) {
  // The menu is flat, so each new revision is announced as a layout change under the root, parent
  // 0.
  connect(item, &StatusNotifierItem::layoutChanged, this,
          [this](uint revision) { Q_EMIT LayoutUpdated(revision, 0); });
}

QVariantMap DBusMenuAdaptor::propertiesOf(int id, const QStringList& names) const {
  QVariantMap all;
  // Id 0 is the root. Id n is entry n-1 of the item array. No range check is made here, so callers
  // must first check that 1 <= id <= count.
  if (id == 0) {
    all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  } else {
    all = dbusMenuProperties(item_->menu()->itemArray()[static_cast<std::size_t>(id - 1)]);
  }
  // With no names given, every property is returned. Otherwise unknown names are dropped without
  // an error.
  if (names.isEmpty()) return all;
  QVariantMap chosen;
  for (const QString& name : names) {
    if (all.contains(name)) chosen.insert(name, all.value(name));
  }
  return chosen;
}

std::optional<DBusMenuLayout> DBusMenuAdaptor::layoutOf(int id, int depth,
                                                        const QStringList& names) const {
  // A null menu counts as empty, so only the root id 0 passes the check.
  const int count = item_->menu() ? static_cast<int>(item_->menu()->itemArray().size()) : 0;
  if (id < 0 || id > count) return std::nullopt;
  DBusMenuLayout layout{id, propertiesOf(id, names), {}};
  // Only the root has children: the menu is flat.
  if (id == 0 && depth != 0) {
    for (int child = 1; child <= count; ++child) layout.children.push_back(*layoutOf(child, depth - 1, names));
  }
  return layout;
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayout& layout) {
  // For an unknown id the error reply takes the place of the return value. On success the revision
  // lets the host match this layout against LayoutUpdated.
  const std::optional<DBusMenuLayout> found = layoutOf(parentId, recursionDepth, propertyNames);
  if (!found) {
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry %1").arg(parentId));
    return 0;
  }
  layout = *found;
  return item_->revision();
}

DBusMenuItemPropertiesList DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& propertyNames) {
  DBusMenuItemPropertiesList result;
  const int count = item_->menu() ? static_cast<int>(item_->menu()->itemArray().size()) : 0;
  // Ids out of range are skipped, not reported, so the result may be shorter than `ids`.
  for (int id : ids) {
    if (id >= 0 && id <= count) result.push_back({id, propertiesOf(id, propertyNames)});
  }
  return result;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name) {
  // Depth 0 builds no children. Filtering by `name` means an absent property errors, for example
  // "enabled" on an item that is enabled.
  const std::optional<DBusMenuLayout> found = layoutOf(id, 0, {name});
  if (!found || !found->properties.contains(name)) {
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No property %1 of entry %2").arg(name).arg(id));
    return QDBusVariant(QVariant(0));
  }
  return QDBusVariant(found->properties.value(name));
}

void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant& /*data*/,
                            uint /*timestamp*/) {
  // Only "clicked" acts. Event reports no failure from choose; EventGroup does.
  if (eventId == QStringLiteral("clicked")) item_->choose(id);
}

QList<int> DBusMenuAdaptor::EventGroup(const DBusMenuEventList& events) {
  QList<int> idErrors;
  for (const DBusMenuEvent& event : events) {
    if (event.eventId != QStringLiteral("clicked")) continue;
    // Ids whose choose returns false are collected and returned as the group's errors.
    if (!item_->choose(event.id)) idErrors.push_back(event.id);
  }
  return idErrors;
}

// Returns false, telling the host that no layout update is needed before it shows the menu.
bool DBusMenuAdaptor::AboutToShow(int /*id*/) { return false; }

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& /*ids*/, QList<int>& idErrors) {
  // No id is ever an error here, and no entry needs an update.
  idErrors.clear();
  return {};
}

}  // namespace lumivane::qt
