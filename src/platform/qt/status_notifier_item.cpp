// See status_notifier_item.h.
#include "platform/qt/status_notifier_item.h"

#include <unistd.h>

#include <cctype>
#include <optional>

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QtEndian>

namespace lumivane::qt {

// --- Marshalling --------------------------------------------------------------------------

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
  // The pixmap goes out as one D-Bus struct of width, height and pixel bytes, in that order; the
  // reader below takes the fields back in the same order, so the two must change together.
  out.beginStructure();
  out << pixmap.width << pixmap.height << pixmap.pixels;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap) {
  in.beginStructure();
  in >> pixmap.width >> pixmap.height >> pixmap.pixels;
  in.endStructure();
  return in;
}

// The tooltip struct's field order is icon name, pixmaps, title, description; the item's tooltip
// fills only the title.
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
  out.beginStructure();
  out << tip.iconName << tip.pixmaps << tip.title << tip.description;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
  in.beginStructure();
  in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.description;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout) {
  out.beginStructure();
  out << layout.id << layout.properties;
  // Children travel as variants, each holding a layout of its own.
  out.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const DBusMenuLayout& child : layout.children) out << QDBusVariant(QVariant::fromValue(child));
  out.endArray();
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout) {
  in.beginStructure();
  in >> layout.id >> layout.properties;
  in.beginArray();
  // Cleared first so that a layout read into again keeps none of its earlier children.
  layout.children.clear();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    // qdbus_cast unpacks the variant's argument into a layout, recursing through this operator; it
    // needs DBusMenuLayout registered, as registerTypes does.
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
  // Order: item id, event name, data, timestamp, as the reader below expects.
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

namespace {

void registerTypes() {
  // A function-local static is initialised once, even across threads, so however many items are
  // made the types are registered a single time. This must run before any of these types crosses
  // the bus.
  static const bool registered = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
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

const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

// --- Pure helpers -------------------------------------------------------------------------

SniPixmaps sniPixmaps(const std::function<QImage(int side)>& pictureAt) {
  SniPixmaps result;
  for (int side : kTrayPictureSides) {
    // A side whose picture comes back null is skipped, so the result may hold fewer sizes than
    // kTrayPictureSides, or none.
    const QImage drawn = pictureAt(side);
    if (drawn.isNull()) continue;
    // A smaller picture is centred on a transparent square of the size asked for.
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      // Centring by integer halves: a 16-pixel-wide picture on a 22 square starts at (22-16)/2 =
      // 3; an odd difference leaves the extra pixel on the right or bottom, and a picture larger
      // than the side gets a negative offset and is cropped.
      painter.drawImage((side - drawn.width()) / 2, (side - drawn.height()) / 2, drawn);
    }
    // Four bytes per pixel, so a 16 square takes 16*16*4 = 1024 bytes.
    SniPixmap pixmap{side, side, QByteArray(side * side * 4, '\0')};
    auto* out = reinterpret_cast<quint32*>(pixmap.pixels.data());
    for (int y = 0; y < side; ++y) {
      const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
      // Format_ARGB32 keeps each pixel as a native 32-bit 0xAARRGGBB value; converting to
      // big-endian lays the bytes out as A, R, G, B on any host, the network order the item's
      // pixmaps use.
      for (int x = 0; x < side; ++x) out[y * side + x] = qToBigEndian<quint32>(row[x]);
    }
    result.push_back(pixmap);
  }
  return result;
}

DBusMenuShortcut dbusMenuShortcut(const std::string& keyEquivalent) {
  // No key equivalent gives an empty shortcut, which dbusMenuProperties then leaves out.
  if (keyEquivalent.empty()) return {};
  QStringList chord{QStringLiteral("Control")};
  const auto c = static_cast<unsigned char>(keyEquivalent.front());
  // A single character is shown upper case, with Shift added only when it was upper case already:
  // "q" gives Control+Q, "Q" gives Control+Shift+Q. Longer names such as "F5", and a single
  // non-printing character, pass through unchanged after Control.
  if (keyEquivalent.size() == 1 && std::isupper(c)) chord << QStringLiteral("Shift");
  if (keyEquivalent.size() == 1 && std::isgraph(c)) {
    chord << QString(QChar(std::toupper(c)));
  } else {
    chord << QString::fromStdString(keyEquivalent);
  }
  // The shortcut holds exactly one chord.
  return {chord};
}

QVariantMap dbusMenuProperties(const MenuItem& item) {
  QVariantMap properties;
  // A separator carries only its type: no label, state or shortcut.
  if (item.separator) {
    properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    return properties;
  }
  properties.insert(QStringLiteral("label"),
                    QString::fromStdString(item.title).replace(u'_', QStringLiteral("__")));
  // Only written when false, since a dbusmenu entry is enabled by default.
  if (!item.enabled()) properties.insert(QStringLiteral("enabled"), false);
  const DBusMenuShortcut shortcut = dbusMenuShortcut(item.keyEquivalent);
  if (!shortcut.isEmpty()) properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(shortcut));
  return properties;
}

// --- The item -----------------------------------------------------------------------------

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString id,
                                       std::function<void(QPoint)> popUpMenu)
    : bus_(std::move(bus)), id_(std::move(id)), popUpMenu_(std::move(popUpMenu)) {
  registerTypes();
  // Both adaptors are children of their objects and go with them; ExportAdaptors below publishes
  // each at its own path.
  new StatusNotifierItemAdaptor(this);
  // The menu is an object of its own, so that each path offers only its own interface.
  auto* menuObject = new QObject(this);
  new DBusMenuAdaptor(menuObject, this);
  // Without a bus the adaptors exist but nothing is exported or named.
  if (!bus_.isConnected()) return;
  // The name panels expect of an item: one per process and item.
  serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
  // The && stops at the first failure, so a name is taken only once both objects are in place;
  // registerWith announces nothing unless all three succeeded.
  published_ = bus_.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors) &&
               bus_.registerObject(kMenuPath, menuObject, QDBusConnection::ExportAdaptors) &&
               bus_.registerService(serviceName_);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Takes down the name first, then the objects, the reverse of the constructor's order.
  if (!bus_.isConnected()) return;
  bus_.unregisterService(serviceName_);
  bus_.unregisterObject(kMenuPath);
  bus_.unregisterObject(kItemPath);
}

void StatusNotifierItem::setPixmaps(SniPixmaps pixmaps) {
  // Unlike setIconName, no comparison is made: every call signals a new icon.
  pixmaps_ = std::move(pixmaps);
  Q_EMIT iconChanged();
}

void StatusNotifierItem::setIconName(QString name, QString themePath) {
  if (name == iconName_ && themePath == iconThemePath_) return;
  iconName_ = std::move(name);
  iconThemePath_ = std::move(themePath);
  Q_EMIT iconChanged();
}

void StatusNotifierItem::setToolTip(const QString& toolTip) {
  toolTip_ = toolTip;
  Q_EMIT toolTipChanged();
}

void StatusNotifierItem::setMenu(const Menu* menu) {
  // Only the pointer is kept, so the menu must stay alive for as long as it is set. Each call
  // bumps the revision, which LayoutUpdated carries so that a panel reads the menu anew.
  menu_ = menu;
  ++revision_;
  Q_EMIT layoutChanged(revision_);
}

void StatusNotifierItem::registerWith(const QString& watcher) {
  // Nothing is announced when publishing failed; the call is asynchronous and its reply is not
  // looked at.
  if (!published_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(watcher, kWatcherPath, kWatcherInterface,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  call << serviceName_;
  bus_.asyncCall(call);
}

bool StatusNotifierItem::choose(int id) {
  // Ids are 1-based positions in itemArray, 0 being the root: id 3 is itemArray()[2]. Without a
  // menu, or out of range, or for a disabled item, nothing runs and false is returned.
  if (!menu_ || id < 1 || id > static_cast<int>(menu_->itemArray().size())) return false;
  const MenuItem& item = menu_->itemArray()[static_cast<std::size_t>(id - 1)];
  if (!item.enabled()) return false;
  // The action may take long (quitting stops the server): the panel's call is answered first.
  QMetaObject::invokeMethod(this, [action = item.action] { action(); }, Qt::QueuedConnection);
  return true;
}

// --- org.kde.StatusNotifierItem -----------------------------------------------------------

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item)
    : QDBusAbstractAdaptor(item), item_(item) {
  // The item's own signals are forwarded as the interface's NewIcon and NewToolTip signals.
  connect(item, &StatusNotifierItem::iconChanged, this, &StatusNotifierItemAdaptor::NewIcon);
  connect(item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemAdaptor::NewToolTip);
}

SniToolTip StatusNotifierItemAdaptor::toolTip() const {
  return SniToolTip{{}, {}, item_->toolTip(), {}};
}

QDBusObjectPath StatusNotifierItemAdaptor::menu() const { return QDBusObjectPath(kMenuPath); }

// Every kind of activation pops up the menu at the point given; scrolling is ignored.
void StatusNotifierItemAdaptor::Activate(int x, int y) { item_->popUpMenu(QPoint(x, y)); }
void StatusNotifierItemAdaptor::SecondaryActivate(int x, int y) { item_->popUpMenu(QPoint(x, y)); }
void StatusNotifierItemAdaptor::ContextMenu(int x, int y) { item_->popUpMenu(QPoint(x, y)); }
void StatusNotifierItemAdaptor::Scroll(int /*delta*/, const QString& /*orientation*/) {}

// --- com.canonical.dbusmenu ---------------------------------------------------------------

DBusMenuAdaptor::DBusMenuAdaptor(QObject* host, StatusNotifierItem* item)
    : QDBusAbstractAdaptor(host), item_(item) {
  connect(item, &StatusNotifierItem::layoutChanged, this,
          [this](uint revision) { Q_EMIT LayoutUpdated(revision, 0); });
}

QVariantMap DBusMenuAdaptor::propertiesOf(int id, const QStringList& names) const {
  QVariantMap all;
  // The root's only property tells the panel it has children to show as a submenu. The other
  // branch indexes without checks: callers must first make sure a menu is set and that id is in
  // 1..size.
  if (id == 0) {
    all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  } else {
    all = dbusMenuProperties(item_->menu()->itemArray()[static_cast<std::size_t>(id - 1)]);
  }
  // An empty name list asks for every property; otherwise only the named ones that exist are
  // returned.
  if (names.isEmpty()) return all;
  QVariantMap chosen;
  for (const QString& name : names) {
    if (all.contains(name)) chosen.insert(name, all.value(name));
  }
  return chosen;
}

std::optional<DBusMenuLayout> DBusMenuAdaptor::layoutOf(int id, int depth,
                                                        const QStringList& names) const {
  const int count = item_->menu() ? static_cast<int>(item_->menu()->itemArray().size()) : 0;
  // Ids outside 0..count give no layout; with no menu only the root exists.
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
  const std::optional<DBusMenuLayout> found = layoutOf(parentId, recursionDepth, propertyNames);
  if (!found) {
    // An unknown id is answered with InvalidArgs; the 0 returned and the untouched layout stand
    // only as the slot's return.
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry %1").arg(parentId));
    return 0;
  }
  layout = *found;
  // The revision lets the panel match this layout against LayoutUpdated signals.
  return item_->revision();
}

DBusMenuItemPropertiesList DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& propertyNames) {
  DBusMenuItemPropertiesList result;
  const int count = item_->menu() ? static_cast<int>(item_->menu()->itemArray().size()) : 0;
  for (int id : ids) {
    // Ids out of range are dropped from the answer rather than reported.
    if (id >= 0 && id <= count) result.push_back({id, propertiesOf(id, propertyNames)});
  }
  return result;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name) {
  // Depth 0 with the one name checks the id's range and fetches just that property.
  const std::optional<DBusMenuLayout> found = layoutOf(id, 0, {name});
  if (!found || !found->properties.contains(name)) {
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No property %1 of entry %2").arg(name).arg(id));
    return QDBusVariant(QVariant(0));
  }
  return QDBusVariant(found->properties.value(name));
}

void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant& /*data*/,
                            uint /*timestamp*/) {
  // Only clicks act; other events, and choose's result, are ignored here.
  if (eventId == QStringLiteral("clicked")) item_->choose(id);
}

QList<int> DBusMenuAdaptor::EventGroup(const DBusMenuEventList& events) {
  QList<int> idErrors;
  for (const DBusMenuEvent& event : events) {
    if (event.eventId != QStringLiteral("clicked")) continue;
    // Clicks that choose rejects, for a missing or disabled entry, are returned as id errors.
    if (!item_->choose(event.id)) idErrors.push_back(event.id);
  }
  return idErrors;
}

// False: nothing needs updating before the menu shows, since setMenu already signals every change.
bool DBusMenuAdaptor::AboutToShow(int /*id*/) { return false; }

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& /*ids*/, QList<int>& idErrors) {
  // No entry needs an update and none is reported as an error.
  idErrors.clear();
  return {};
}

}  // namespace lumivane::qt
