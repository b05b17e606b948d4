// See tray_status_item.h.
#include "platform/qt/tray_status_item.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStandardPaths>

#include "platform/qt/no_tray_window.h"
#include "platform/qt/single_instance.h"
#include "platform/qt/status_notifier_item.h"
#include "platform/qt/tray_hosts.h"

namespace lumivane::qt {

namespace {

QImage readImage(const QString& path) {
  QImageReader reader(path);
  return reader.read();  // null when unreadable
}

QString atTwoXPath(const std::filesystem::path& path) {
  const std::filesystem::path variant =
      path.parent_path() / (path.stem().string() + "@2x" + path.extension().string());
  return QString::fromStdString(variant.string());
}

QPixmap pixmapAt(const QImage& image, QSize pixels, qreal devicePixelRatio) {
  QImage scaled = pixels.isValid() && image.size() != pixels
                      ? image.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                      : image;
  QPixmap pixmap = QPixmap::fromImage(scaled);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

// The shape of `mask` (its alpha) in one colour.
QImage tinted(const QImage& mask, const QColor& colour) {
  QImage result = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&result);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), colour);
  return result;
}

QPixmap titlePixmap(const QString& title, int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font;
  font.setBold(true);
  font.setPixelSize(side);
  // Shrink the letters until the title fits the square with a small margin.
  const qreal room = side * 0.92;
  for (int size = side; size > 4; --size) {
    font.setPixelSize(size);
    const QRectF bounds = QFontMetricsF(font).tightBoundingRect(title);
    if (bounds.width() <= room && bounds.height() <= room) break;
  }
  const QRectF bounds = QFontMetricsF(font).tightBoundingRect(title);
  QPainterPath path;
  path.addText((side - bounds.width()) / 2 - bounds.left(), (side - bounds.height()) / 2 - bounds.top(),
               font, title);
  painter.strokePath(path, QPen(QColor(0, 0, 0, 200), side / 9.0));
  painter.fillPath(path, Qt::white);
  return pixmap;
}

}  // namespace

std::unique_ptr<FileImage> FileImage::load(const std::filesystem::path& path) {
  QImage image = readImage(QString::fromStdString(path.string()));
  if (image.isNull()) return nullptr;
  QImage image2x = readImage(atTwoXPath(path));
  return std::unique_ptr<FileImage>(new FileImage(std::move(image), std::move(image2x)));
}

QImage drawMask(const QImage& mask, int side) {
  const int outline = std::max(1, (side + 8) / 16);
  const int inner = side - 2 * outline;
  QImage shape = mask.scaled(inner, inner, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Drawn pixel for pixel: an "@2x" file comes with a device pixel ratio of 2, which would
  // halve it.
  shape.setDevicePixelRatio(1.0);
  const QImage light = tinted(shape, QColor(255, 255, 255));
  const QImage dark = tinted(shape, QColor(16, 16, 16));
  QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  const QPoint origin((side - shape.width()) / 2, (side - shape.height()) / 2);
  // The outline: the shape in the dark colour, moved in every direction within the width.
  for (int dy = -outline; dy <= outline; ++dy) {
    for (int dx = -outline; dx <= outline; ++dx) {
      if (dx * dx + dy * dy <= outline * outline + outline) painter.drawImage(origin + QPoint(dx, dy), dark);
    }
  }
  painter.drawImage(origin, light);
  painter.end();
  return result.convertToFormat(QImage::Format_ARGB32);
}

QIcon FileImage::icon() const {
  const QSize points = size_.isValid() && !size_.isEmpty() ? size_.toSize() : QSize();
  QIcon icon;
  if (template_) {
    for (int side : kTrayPictureSides) icon.addPixmap(QPixmap::fromImage(picture(side)));
    return icon;
  }
  icon.addPixmap(pixmapAt(image_, points, 1.0));
  if (!image2x_.isNull()) icon.addPixmap(pixmapAt(image2x_, points.isValid() ? points * 2 : QSize(), 2.0));
  return icon;
}

QImage FileImage::picture(int side) const {
  // A mask is drawn from the finer picture, which keeps its outline sharp at every size; a
  // picture as it is, from the variant nearest in size.
  if (template_) return drawMask(image2x_.isNull() ? image_ : image2x_, side);
  const QImage& source = image2x_.isNull() || side <= image_.width() ? image_ : image2x_;
  QImage scaled = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(1.0);
  return scaled;
}

QIcon iconForTitle(const QString& title) {
  QIcon icon;
  icon.addPixmap(titlePixmap(title, 18));
  icon.addPixmap(titlePixmap(title, 36));
  return icon;
}

std::optional<ThemeIcon> symbolicIconBeside(const std::filesystem::path& picture,
                                            const QStringList& systemIconDirectories) {
  const QString name = QString::fromLatin1(kApplicationId) + QStringLiteral("-symbolic");
  const std::filesystem::path icons = picture.parent_path().parent_path() / "icons";
  const QString themes = QString::fromStdString(icons.string());
  const QFileInfo file(themes + QStringLiteral("/hicolor/symbolic/apps/") + name +
                       QStringLiteral(".svg"));
  if (!file.isFile() || !file.isReadable()) return std::nullopt;
  const QString canonical = QFileInfo(themes).canonicalFilePath();
  for (const QString& directory : systemIconDirectories) {
    if (QFileInfo(directory).canonicalFilePath() == canonical) return ThemeIcon{name, {}};
  }
  return ThemeIcon{name, canonical};
}

QStringList systemIconDirectories() {
  QStringList directories;
  const auto add = [&](const QString& data) {
    if (!data.isEmpty()) directories << QDir::cleanPath(data + QStringLiteral("/icons"));
  };
  add(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    if (!directories.contains(QDir::cleanPath(data + QStringLiteral("/icons")))) add(data);
  }
  return directories;
}

QString menuText(const std::string& title) {
  return QString::fromStdString(title).replace(u'&', QStringLiteral("&&"));
}

QKeySequence shortcutForKeyEquivalent(const std::string& keyEquivalent) {
  if (keyEquivalent.empty()) return {};
  const auto c = static_cast<unsigned char>(keyEquivalent.front());
  if (keyEquivalent.size() == 1 && std::isgraph(c)) {
    // Qt's key codes for printable ASCII are the upper-case characters themselves.
    const auto key = static_cast<Qt::Key>(std::toupper(c));
    return std::isupper(c) ? QKeySequence(Qt::CTRL | Qt::SHIFT | key) : QKeySequence(Qt::CTRL | key);
  }
  return QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(keyEquivalent));
}

// --- The button ---------------------------------------------------------------------------

void TrayStatusButton::setImage(Image image) {
  image_ = FileImage::load(image.source());
  themeIcon_.reset();
  if (image_) {
    image_->setTemplate(image.isTemplate());
    if (image.size()) image_->setSize(image.size()->first, image.size()->second);
    if (image.isTemplate()) themeIcon_ = symbolicIconBeside(image.source(), systemIconDirectories());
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
  published_ = std::make_unique<StatusNotifierItem>(bus, QString::fromLatin1(kApplicationId),
                                                    [this](QPoint at) { popUpMenu(at); });
  hosts_ = std::make_unique<TrayHosts>(
      bus, [this] { published_->registerWith(kStatusNotifierWatcher); }, [this] { scheduleUpdate(); });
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
        if (hosts_->statusNotifierWatcher()) published_->registerWith(kStatusNotifierWatcher);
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
    if (item.action) QObject::connect(action, &QAction::triggered, action, [run = item.action] { run(); });
  }
  published_->setMenu(&items_);
  window_.setMenu(items_);
}

void TrayStatusItem::buttonChanged(TrayStatusButton::Change change) {
  if (change == TrayStatusButton::Change::ToolTip) {
    published_->setToolTip(button_.toolTip());
    if (xembed_) xembed_->setToolTip(button_.toolTip());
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

void TrayStatusItem::update() {
  updatePending_ = false;
  const bool statusNotifier = hosts_->statusNotifierWatcher() && published_->published();
  // QSystemTrayIcon is made only while no watcher is there, so that it always docks by
  // XEmbed and never publishes a second item over D-Bus.
  const bool xembed = !statusNotifier && hosts_->xembedTray();
  if (xembed && !xembed_) {
    xembed_ = std::make_unique<QSystemTrayIcon>();
    xembed_->setIcon(button_.currentIcon());
    xembed_->setToolTip(button_.toolTip());
    xembed_->setContextMenu(menu_.get());
    QObject::connect(xembed_.get(), &QSystemTrayIcon::activated, &context_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       // A right click opens the context menu by itself.
                       if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) {
                         popUpMenu(QCursor::pos());
                       }
                     });
    xembed_->show();
  } else if (!xembed && xembed_) {
    xembed_->setContextMenu(nullptr);
    xembed_.reset();
  }
  if (statusNotifier || xembed) {
    grace_.stop();
    graceOver_ = false;
    window_.hide();
    return;
  }
  if (graceOver_) {
    if (!window_.isVisible()) window_.present();
    return;
  }
  if (!grace_.isActive()) grace_.start();
}

void TrayStatusItem::popUpMenu(QPoint at) {
  // A Wayland client cannot place a menu of its own on the screen without a window of its
  // own; panels there show the menu published with the item.
  if (QGuiApplication::platformName() == QStringLiteral("wayland")) return;
  if (at.isNull()) at = QCursor::pos();
  menu_->popup(at);
}

}  // namespace lumivane::qt
