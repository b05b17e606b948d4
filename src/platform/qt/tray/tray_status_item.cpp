// See tray_status_item.h.
#include "platform/qt/tray/tray_status_item.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPixmap>
#include <QScreen>

#include "platform/app_identity.h"
#include "platform/qt/bus_names.h"
#include "platform/qt/tray/menu_text.h"
#include "platform/qt/no_tray_window.h"
#include "platform/qt/tray/status_notifier_item.h"
#include "platform/qt/tray/tray_hosts.h"

namespace lumivane::qt {

namespace {

// Qt runs a shortcut only for the actions of the active window's widgets, and a context
// menu's own actions are not among them: Ctrl+O, shown beside "Open Lumivane", would do
// nothing while the menu is open and holds the keyboard. This matches the shown shortcuts
// against the keys pressed in the menu.
class MenuShortcuts final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu || event->type() != QEvent::KeyPress) return false;
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (QAction* action : menu->actions()) {
      if (!action->isEnabled() || action->shortcut().isEmpty() || action->shortcut() != pressed) {
        continue;
      }
      // Chosen the way Return chooses the highlighted entry, so that the menu closes and
      // gives up the pointer and keyboard as it does for any choice.
      menu->setActiveAction(action);
      QKeyEvent choose(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(menu, &choose);
      return true;
    }
    return false;
  }
};

// Qt's XEmbed tray icon is a window of its own that asks the tray for 22 x 22 pixels and
// draws the icon at the smaller side of whatever it is given: in a tray 64 pixels high, a 22
// pixel icon in a 22 x 62 strip. This follows the size the tray gives, as other XEmbed icons
// do: it asks for a square of the side the tray set (the window's size hints, which trays
// read), and repaints; the icon is drawn afresh at that size.
class TraySizeFollower final : public QObject {
 public:
  explicit TraySizeFollower(QWidget* window) : QObject(window), asked_(window->minimumWidth()) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Resize) return false;
    auto* window = static_cast<QWidget*>(watched);
    const int side = xembedIconSide(window->size(), asked_);
    if (side > 0 && side != asked_) {
      asked_ = side;
      window->setMinimumSize(side, side);
    }
    window->update();
    return false;
  }

 private:
  int asked_;
};

// The window Qt docks into the XEmbed tray for a tray icon, once it is shown; null when
// there is none (no tray found yet).
QWidget* xembedWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QStringLiteral("QSystemTrayIconSys")) return widget;
  }
  return nullptr;
}

}  // namespace

int xembedIconSide(QSize given, int asked) {
  const int width = given.width();
  const int height = given.height();
  if (width == asked && height != asked) return height;
  if (height == asked && width != asked) return width;
  return std::min(width, height);
}

// --- The button ---------------------------------------------------------------------------

void TrayStatusButton::setImage(Image image) {
  image_ = FileImage::load(image.source());
  themeIcon_.reset();
  if (image_) {
    image_->setTemplate(image.isTemplate());
    if (image.size()) image_->setSize(image.size()->first, image.size()->second);
    if (image.isTemplate()) {
      // The symbolic icon is the same mask as a drawing: pictures are drawn from it.
      image_->setDrawing(symbolicIconFileBeside(image.source()));
      themeIcon_ = symbolicIconBeside(image.source(), systemIconDirectories());
    }
  }
  changed_(Change::Picture);
}

void TrayStatusButton::setTitle(const std::string& title) {
  title_ = QString::fromStdString(title);
  changed_(Change::Picture);
}

void TrayStatusButton::setToolTip(const std::string& toolTip) {
  toolTip_ = QString::fromStdString(toolTip);
  changed_(Change::ToolTip);
}

void TrayStatusButton::setToolTipDescription(const std::string& description) {
  toolTipDescription_ = QString::fromStdString(description);
  changed_(Change::ToolTip);
}

QString TrayStatusButton::toolTipLines() const {
  if (toolTipDescription_.isEmpty()) return toolTip_;
  return toolTip_ + QLatin1Char('\n') + toolTipDescription_;
}

QImage TrayStatusButton::currentPicture(int side) const {
  if (image_) return image_->picture(side);
  if (!title_.isEmpty()) return titlePixmap(title_, side).toImage();
  QImage blank(side, side, QImage::Format_ARGB32);
  blank.fill(Qt::transparent);
  return blank;
}

QIcon TrayStatusButton::currentIcon() const {
  if (image_) return image_->icon();
  if (!title_.isEmpty()) return iconForTitle(title_);
  QPixmap blank(18, 18);
  blank.fill(Qt::transparent);
  return QIcon(blank);
}

// --- The item -----------------------------------------------------------------------------

TrayStatusItem::TrayStatusItem(QDBusConnection bus, NoTrayWindow& window,
                               std::chrono::milliseconds grace)
    : menu_(std::make_unique<QMenu>()),
      button_([this](TrayStatusButton::Change change) { buttonChanged(change); }),
      window_(window) {
  menu_->installEventFilter(new MenuShortcuts(menu_.get()));
  // The XEmbed tray and a click on the item open this menu; it shows what is true then.
  QObject::connect(menu_.get(), &QMenu::aboutToShow, &context_, [this] { refreshChecks(); });
  published_ = std::make_unique<StatusNotifierItem>(bus, QString::fromLatin1(kApplicationId),
                                                    [this](QPoint at) { return popUpMenu(at); });
  hosts_ = std::make_unique<TrayHosts>(
      bus, [this] { registerItem(); }, [this] { scheduleUpdate(); });
  grace_.setSingleShot(true);
  grace_.setTimerType(Qt::PreciseTimer);  // never before the grace period is over
  grace_.setInterval(grace);
  QObject::connect(&grace_, &QTimer::timeout, &context_, [this] {
    graceOver_ = true;
    update();
  });
  buttonChanged(TrayStatusButton::Change::Picture);
  buttonChanged(TrayStatusButton::Change::ToolTip);
  // The caller sets the picture, tooltip and menu in this same turn of the event loop: the
  // item is offered to a host once they are all there.
  QMetaObject::invokeMethod(
      &context_,
      [this] {
        if (hosts_->statusNotifierWatcher()) registerItem();
        update();
      },
      Qt::QueuedConnection);
}

TrayStatusItem::~TrayStatusItem() {
  if (xembed_) xembed_->setContextMenu(nullptr);
  window_.hide();
}

void TrayStatusItem::setMenu(Menu menu) {
  items_ = std::move(menu);
  // Whichever of the menus or the window the user chose from, every check mark is read again
  // once the choice has been acted on: what the action changed, or failed to, shows at once.
  for (MenuItem& item : items_.itemArray()) {
    if (!item.action) continue;
    item.action = [this, alive = std::weak_ptr<void>(alive_), run = std::move(item.action)] {
      run();
      if (!alive.expired()) refreshChecks();
    };
  }
  menu_->clear();
  for (const MenuItem& item : items_.itemArray()) {
    if (item.separator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(menuText(item.title));
    action->setShortcut(shortcutForKeyEquivalent(item.keyEquivalent));
    action->setShortcutVisibleInContextMenu(true);
    action->setEnabled(item.enabled());
    if (item.checkable()) {
      action->setCheckable(true);
      action->setChecked(item.checked());
    }
    if (item.action) {
      QObject::connect(action, &QAction::triggered, action, [run = item.action] { run(); });
    }
  }
  published_->setMenu(items_);
  window_.setMenu(items_);
}

void TrayStatusItem::refreshChecks() {
  // The menu's actions are its entries, separators included, in the same order.
  const QList<QAction*> actions = menu_->actions();
  const std::vector<MenuItem>& items = items_.itemArray();
  for (std::size_t i = 0; i < items.size() && i < static_cast<std::size_t>(actions.size()); ++i) {
    if (items[i].checkable()) actions[static_cast<qsizetype>(i)]->setChecked(items[i].checked());
  }
  published_->refreshChecks();
  window_.refreshChecks();
}

void TrayStatusItem::buttonChanged(TrayStatusButton::Change change) {
  if (change == TrayStatusButton::Change::ToolTip) {
    published_->setToolTip(button_.toolTip(), button_.toolTipDescription());
    if (xembed_) xembed_->setToolTip(button_.toolTipLines());
    window_.setStatus(button_.toolTipDescription());
    return;
  }
  const QIcon icon = button_.currentIcon();
  // Hosts that find the symbolic icon draw it in their own colours; the pixmaps stay for
  // those that do not (and for the XEmbed tray, which takes pictures only).
  const auto& themeIcon = button_.themeIcon();
  published_->setIconName(themeIcon ? themeIcon->name : QString(),
                          themeIcon ? themeIcon->themePath : QString());
  published_->setPixmaps(sniPixmaps([this](int side) { return button_.currentPicture(side); }));
  window_.setPicture(icon);
  if (xembed_) xembed_->setIcon(icon);
}

void TrayStatusItem::scheduleUpdate() {
  // Host changes arrive from inside Qt's event handling; the tray icon is made or dropped
  // once that is done, and several changes in a row make one update.
  if (updatePending_) return;
  updatePending_ = true;
  QMetaObject::invokeMethod(&context_, [this] { update(); }, Qt::QueuedConnection);
}

void TrayStatusItem::registerItem() {
  if (!published_->published()) return;
  registration_ = Registration::Pending;
  published_->registerWith(QString::fromLatin1(bus::kWatcherService), [this, sent = ++registrations_](bool accepted) {
    if (sent != registrations_) return;  // a later watcher's registration is under way
    registration_ = accepted ? Registration::Accepted : Registration::Refused;
    scheduleUpdate();
  });
}

void TrayStatusItem::update() {
  updatePending_ = false;
  if (!hosts_->statusNotifierWatcher()) {
    // The watcher has gone: whatever it answered, or will, is void.
    registration_ = Registration::NotSent;
    ++registrations_;
  }
  const TraySightings seen{hosts_->busLost(),
                           published_->published(),
                           hosts_->statusNotifierWatcher(),
                           hosts_->statusNotifierHost(),
                           registration_,
                           hosts_->xembedTray(),
                           graceOver_};
  const TrayChoice choice = chooseTray(seen);
  // QSystemTrayIcon is made only while no StatusNotifierItem host is there, so that it
  // always docks by XEmbed and never publishes a second item over D-Bus.
  const bool xembed = choice == TrayChoice::XEmbed;
  if (xembed && !xembed_) {
    xembed_ = std::make_unique<QSystemTrayIcon>();
    xembed_->setIcon(button_.currentIcon());
    xembed_->setToolTip(button_.toolTipLines());
    xembed_->setContextMenu(menu_.get());
    QObject::connect(xembed_.get(), &QSystemTrayIcon::activated, &context_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       // A right click opens the context menu by itself.
                       if (reason == QSystemTrayIcon::Trigger ||
                           reason == QSystemTrayIcon::MiddleClick) {
                         (void)popUpMenu(QCursor::pos());
                       }
                     });
    xembed_->show();
    if (QWidget* window = xembedWindow(); window && !window->findChild<TraySizeFollower*>()) {
      window->installEventFilter(new TraySizeFollower(window));
    }
  } else if (!xembed && xembed_) {
    xembed_->setContextMenu(nullptr);
    xembed_.reset();
  }
  switch (choice) {
    case TrayChoice::StatusNotifierItem:
    case TrayChoice::XEmbed:
      grace_.stop();
      graceOver_ = false;
      window_.hide();
      return;
    case TrayChoice::Window:
      if (!window_.isVisible()) window_.present();
      return;
    case TrayChoice::Waiting:
      if (!grace_.isActive()) grace_.start();
      return;
  }
}

bool TrayStatusItem::popUpMenu(QPoint at) {
  // A Wayland client cannot place a menu of its own on the screen without a window of its
  // own; panels there show the menu published with the item.
  if (QGuiApplication::platformName() == QStringLiteral("wayland")) return false;
  std::optional<QPoint> pointer;
  if (const QPoint cursor = QCursor::pos(); QGuiApplication::screenAt(cursor)) pointer = cursor;
  // The screen the panel's point falls on, read as device pixels.
  const QScreen* screen = QGuiApplication::primaryScreen();
  for (const QScreen* candidate : QGuiApplication::screens()) {
    const qreal ratio = candidate->devicePixelRatio();
    const QRect geometry = candidate->geometry();
    if (QRect(geometry.topLeft() * ratio, geometry.size() * ratio).contains(at)) screen = candidate;
  }
  menu_->popup(menuPoint(pointer, at, screen ? screen->devicePixelRatio() : 1.0));
  return true;
}

QPoint menuPoint(std::optional<QPoint> pointer, QPoint panelPoint, qreal devicePixelRatio) {
  if (pointer) return *pointer;
  if (devicePixelRatio <= 0) return panelPoint;
  return (QPointF(panelPoint) / devicePixelRatio).toPoint();
}

}  // namespace lumivane::qt
