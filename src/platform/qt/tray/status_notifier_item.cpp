// See status_notifier_item.h.
#include "platform/qt/tray/status_notifier_item.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QtEndian>

#include "platform/qt/bus_names.h"
#include "platform/qt/tray/dbus_menu.h"

namespace lumivane::qt {

// --- Marshalling --------------------------------------------------------------------------

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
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

namespace {

void registerTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    return true;
  }();
  (void)registered;
  registerDBusMenuTypes();
}

const QString kItemPath = QString::fromLatin1(bus::kItemPath);
const QString kMenuPath = QString::fromLatin1(bus::kMenuPath);

}  // namespace

// --- Pure helpers -------------------------------------------------------------------------

SniPixmaps sniPixmaps(const std::function<QImage(int side)>& pictureAt) {
  SniPixmaps result;
  for (int side : kTrayPictureSides) {
    const QImage drawn = pictureAt(side);
    if (drawn.isNull()) continue;
    // A smaller picture is centred on a transparent square of the size asked for.
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.drawImage((side - drawn.width()) / 2, (side - drawn.height()) / 2, drawn);
    }
    SniPixmap pixmap{side, side, QByteArray(side * side * 4, '\0')};
    auto* out = reinterpret_cast<quint32*>(pixmap.pixels.data());
    for (int y = 0; y < side; ++y) {
      const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
      for (int x = 0; x < side; ++x) out[y * side + x] = qToBigEndian<quint32>(row[x]);
    }
    result.push_back(pixmap);
  }
  return result;
}
// --- The item -----------------------------------------------------------------------------

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString id,
                                       std::function<bool(QPoint)> popUpMenu)
    : bus_(std::move(bus)),
      id_(std::move(id)),
      popUpMenu_(std::move(popUpMenu)),
      menu_(new DBusMenu(this)) {
  registerTypes();
  new StatusNotifierItemAdaptor(this);
  if (!bus_.isConnected()) return;
  // The name panels expect of an item: one per process and item. Qt's own tray icon takes
  // the same form, numbering its items from 1 in each process; 0 is a number it never uses,
  // so that a tray icon Qt makes here (the XEmbed one, should Qt ever decide on D-Bus for
  // it) cannot take this item's name, or find it taken.
  serviceName_ = QStringLiteral("%1-%2-0").arg(QLatin1String(bus::kItemServicePrefix)).arg(::getpid());
  published_ = bus_.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors) &&
               bus_.registerObject(kMenuPath, menu_, QDBusConnection::ExportAllContents) &&
               bus_.registerService(serviceName_);
}

StatusNotifierItem::~StatusNotifierItem() {
  if (!bus_.isConnected()) return;
  bus_.unregisterService(serviceName_);
  bus_.unregisterObject(kMenuPath);
  bus_.unregisterObject(kItemPath);
}

void StatusNotifierItem::setPixmaps(SniPixmaps pixmaps) {
  pixmaps_ = std::move(pixmaps);
  Q_EMIT iconChanged();
}

void StatusNotifierItem::setIconName(QString name, QString themePath) {
  if (name == iconName_ && themePath == iconThemePath_) return;
  iconName_ = std::move(name);
  iconThemePath_ = std::move(themePath);
  Q_EMIT iconChanged();
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& description) {
  if (title == toolTipTitle_ && description == toolTipDescription_) return;
  toolTipTitle_ = title;
  toolTipDescription_ = description;
  Q_EMIT toolTipChanged();
}

void StatusNotifierItem::setMenu(const Menu& menu) { menu_->setMenu(menu); }

void StatusNotifierItem::refreshChecks() { menu_->refreshChecks(); }

void StatusNotifierItem::registerWith(const QString& watcher,
                                      std::function<void(bool accepted)> answered) {
  if (!published_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(watcher, QString::fromLatin1(bus::kWatcherPath),
                                                    QString::fromLatin1(bus::kWatcherInterface),
                                                    QStringLiteral("RegisterStatusNotifierItem"));
  // Registered by the connection's unique name, which every host takes (the item is at the
  // usual path there), and which is ours from the connection's first message to its last.
  // The well-known name stays owned all along, for hosts that look for items by name. Given
  // that name instead, GNOME Shell's AppIndicator extension also starts watching it, and the
  // first report of its owner clears the item's Id and Menu from the host's copy; when that
  // report comes after the host has read the item's properties (a race between two replies
  // it waits for), the host drops the item.
  call << bus_.baseService();
  auto* pending = new QDBusPendingCallWatcher(
      bus_.asyncCall(call, static_cast<int>(kRegistrationTimeout.count())), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this,
          [pending, answered = std::move(answered)] {
            pending->deleteLater();
            answered(!pending->isError());
          });
}

// --- org.kde.StatusNotifierItem -----------------------------------------------------------

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item)
    : QDBusAbstractAdaptor(item), item_(item) {
  connect(item, &StatusNotifierItem::iconChanged, this, &StatusNotifierItemAdaptor::NewIcon);
  connect(item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemAdaptor::NewToolTip);
}

SniToolTip StatusNotifierItemAdaptor::toolTip() const {
  // The texts carry no markup characters, so they read the same as plain text and as the
  // markup that some hosts take the description for.
  return SniToolTip{{}, {}, item_->toolTipTitle(), item_->toolTipDescription()};
}

QDBusObjectPath StatusNotifierItemAdaptor::menu() const { return QDBusObjectPath(kMenuPath); }

void StatusNotifierItem::click(QPoint at, const QDBusMessage& call) {
  if (popUpMenu_(at)) return;
  call.setDelayedReply(true);
  bus_.send(call.createErrorReply(
      QString::fromLatin1(kNoOwnMenuError),
      QStringLiteral(
          "The item has no menu of its own to show on this display; show its published menu")));
}

void StatusNotifierItemAdaptor::Activate(int x, int y, const QDBusMessage& call) {
  item_->click(QPoint(x, y), call);
}
void StatusNotifierItemAdaptor::SecondaryActivate(int x, int y, const QDBusMessage& call) {
  item_->click(QPoint(x, y), call);
}
void StatusNotifierItemAdaptor::ContextMenu(int x, int y, const QDBusMessage& call) {
  item_->click(QPoint(x, y), call);
}
void StatusNotifierItemAdaptor::Scroll(int /*delta*/, const QString& /*orientation*/) {}

}  // namespace lumivane::qt
