// See tray_hosts.h.
#include "platform/qt/tray/tray_hosts.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QDBusAbstractInterface>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <xcb/xcb.h>

#include "platform/qt/bus_names.h"
#include "platform/posix/unix_basics.h"

namespace lumivane::qt {

namespace {

// The screen number of DISPLAY ("host:N.S"), 0 when it names none.
int screenNumber() {
  const char* display = std::getenv("DISPLAY");
  const std::optional<posix::XDisplayName> parsed =
      display ? posix::parseXDisplay(display) : std::nullopt;
  return parsed ? static_cast<int>(parsed->screen) : 0;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Adds `mask` to the events this client asks of `window`, keeping what it asked before (the
// connection is Qt's, which selects events on the root window for itself). False when the
// window is gone, before or during the change.
bool addEventMask(xcb_connection_t* connection, xcb_window_t window, uint32_t mask) {
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr);
  if (!attributes) return false;
  const uint32_t wanted = attributes->your_event_mask | mask;
  std::free(attributes);
  xcb_generic_error_t* error = xcb_request_check(
      connection,
      xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &wanted));
  const bool changed = error == nullptr;
  std::free(error);
  return changed;
}

xcb_window_t selectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection), nullptr);
  const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(reply);
  return owner;
}

const QString kStatusNotifierWatcher = QString::fromLatin1(bus::kWatcherService);
const QString kWatcherPath = QString::fromLatin1(bus::kWatcherPath);

// The watcher's signals about its hosts, relayed as Qt signals.
class WatcherSignals final : public QDBusAbstractInterface {
  Q_OBJECT

 public:
  explicit WatcherSignals(const QDBusConnection& bus)
      : QDBusAbstractInterface(kStatusNotifierWatcher, kWatcherPath, bus::kWatcherInterface, bus, nullptr) {}

 Q_SIGNALS:
  void StatusNotifierHostRegistered();
  void StatusNotifierHostUnregistered();
};

// The bus library's own signal that the connection has ended, which it delivers to the
// program itself, from no sender, at this path.
class ConnectionSignals final : public QDBusAbstractInterface {
  Q_OBJECT

 public:
  explicit ConnectionSignals(const QDBusConnection& bus)
      : QDBusAbstractInterface(QString(), QString::fromLatin1(bus::kLocalPath),
                               bus::kLocalInterface, bus, nullptr) {}

 Q_SIGNALS:
  void Disconnected();
};

}  // namespace

struct TrayHosts::Bus {
  explicit Bus(const QDBusConnection& bus) : watcher(bus), connection(bus) {}
  WatcherSignals watcher;
  ConnectionSignals connection;
};

struct TrayHosts::X11 {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_atom_t selection = XCB_ATOM_NONE;  // _NET_SYSTEM_TRAY_S<screen>
  xcb_atom_t manager = XCB_ATOM_NONE;    // MANAGER
  xcb_window_t owner = XCB_WINDOW_NONE;  // the tray manager's window last seen
};

TrayHosts::TrayHosts(QDBusConnection bus, std::function<void()> watcherAppeared,
                     std::function<void()> changed)
    : bus_(std::move(bus)),
      watcherAppeared_(std::move(watcherAppeared)),
      changed_(std::move(changed)) {
  if (bus_.isConnected()) {
    busSignals_ = std::make_unique<Bus>(bus_);
    QObject::connect(&busSignals_->connection, &ConnectionSignals::Disconnected,
                     &busSignals_->connection, [this] { lost(); });
    QObject::connect(&busSignals_->watcher, &WatcherSignals::StatusNotifierHostRegistered,
                     &busSignals_->watcher, [this] {
                       hostRegistered_ = watcherPresent_;
                       changed_();
                     });
    // Another host may still be there: the watcher's property says.
    QObject::connect(&busSignals_->watcher, &WatcherSignals::StatusNotifierHostUnregistered,
                     &busSignals_->watcher, [this] { readHostRegistered(); });
    busWatcher_ = std::make_unique<QDBusServiceWatcher>(kStatusNotifierWatcher, bus_,
                                                        QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(busWatcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged,
                     busWatcher_.get(),
                     [this](const QString&, const QString&, const QString& newOwner) {
                       watcherChanged(!newOwner.isEmpty());
                     });
    watcherPresent_ = bus_.interface()->isServiceRegistered(kStatusNotifierWatcher).value();
    if (watcherPresent_) readHostRegistered();
  }

  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 && x11->connection()) {
    x11_ = std::make_unique<X11>();
    x11_->connection = x11->connection();
    const xcb_setup_t* setup = xcb_get_setup(x11_->connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = screenNumber(); i > 0 && screens.rem > 0; --i) xcb_screen_next(&screens);
    if (screens.rem > 0) {
      x11_->root = screens.data->root;
      x11_->selection =
          internAtom(x11_->connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber()));
      x11_->manager = internAtom(x11_->connection, "MANAGER");
      // A new tray manager announces itself to the root window's structure listeners.
      (void)addEventMask(x11_->connection, x11_->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
      QCoreApplication::instance()->installNativeEventFilter(this);
    } else {
      x11_.reset();
    }
  }
}

void TrayHosts::watcherChanged(bool present) {
  ++watcherGeneration_;
  watcherPresent_ = present && !busLost_;
  // A new watcher has its own hosts: none until it says so.
  hostRegistered_ = false;
  if (watcherPresent_) {
    readHostRegistered();
    watcherAppeared_();
  }
  changed_();
}

void TrayHosts::readHostRegistered() {
  if (busLost_) return;
  QDBusMessage get = QDBusMessage::createMethodCall(kStatusNotifierWatcher, kWatcherPath,
                                                    QString::fromLatin1(bus::kPropertiesInterface),
                                                    QStringLiteral("Get"));
  get << QString::fromLatin1(bus::kWatcherInterface) << QStringLiteral("IsStatusNotifierHostRegistered");
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), busWatcher_.get());
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, busWatcher_.get(),
                   [this, pending, generation = watcherGeneration_] {
                     pending->deleteLater();
                     if (generation != watcherGeneration_ || busLost_) return;
                     const QDBusMessage reply = pending->reply();
                     // A watcher that cannot say is taken at its word as having no host.
                     const bool registered =
                         reply.type() == QDBusMessage::ReplyMessage &&
                         !reply.arguments().isEmpty() &&
                         reply.arguments().front().value<QDBusVariant>().variant().toBool();
                     if (registered == hostRegistered_) return;
                     hostRegistered_ = registered;
                     changed_();
                   });
}

void TrayHosts::lost() {
  if (busLost_) return;
  busLost_ = true;
  ++watcherGeneration_;
  watcherPresent_ = false;
  hostRegistered_ = false;
  changed_();
}

TrayHosts::~TrayHosts() {
  if (x11_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

bool TrayHosts::xembedTray() {
  if (!x11_ || x11_->selection == XCB_ATOM_NONE) return false;
  xcb_window_t owner = selectionOwner(x11_->connection, x11_->selection);
  if (owner != XCB_WINDOW_NONE && owner != x11_->owner) {
    // Its window's destruction is how its departure is learnt. A manager that dies between
    // the question and the selection would send no DestroyNotify: the owner is asked again,
    // and a changed owner, or a failed selection, counts as no tray (a new manager announces
    // itself with MANAGER, which brings the next look).
    const bool selected = addEventMask(x11_->connection, owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    if (!selected || selectionOwner(x11_->connection, x11_->selection) != owner) {
      owner = XCB_WINDOW_NONE;
    }
  }
  x11_->owner = owner;
  return owner != XCB_WINDOW_NONE;
}

bool TrayHosts::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
  if (!x11_ || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  switch (event->response_type & ~0x80) {
    case XCB_CLIENT_MESSAGE: {
      const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (client->type == x11_->manager && client->format == 32 &&
          client->data.data32[1] == x11_->selection) {
        changed_();
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      if (destroyed->window != XCB_WINDOW_NONE && destroyed->window == x11_->owner) {
        x11_->owner = XCB_WINDOW_NONE;
        changed_();
      }
      break;
    }
    default:
      break;
  }
  return false;  // Qt handles every event as well
}

}  // namespace lumivane::qt

#include "tray_hosts.moc"
