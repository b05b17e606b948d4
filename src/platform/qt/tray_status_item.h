// The status item on a Linux desktop, its button (picture, title, tooltip) and the pictures
// shown on it. The item follows the tray hosts as they come and go:
// - a StatusNotifierItem watcher on the session bus (most panels, X11 and Wayland): the item
//   published over D-Bus registers with it, again each time a watcher appears;
// - otherwise an XEmbed tray on the X screen: a QSystemTrayIcon docks into it;
// - neither, for a grace period: the no-tray window stands in, until a host appears.
// Whichever shows the item, there is one menu and one action per choice.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSizeF>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/platform.h"

namespace lumivane::qt {

class NoTrayWindow;
class StatusNotifierItem;
class TrayHosts;

// How long after start, or after the last host went away, the item waits for a tray host
// before the no-tray window stands in: long enough for a panel that starts with the session.
inline constexpr std::chrono::milliseconds kNoTrayGrace{3000};

// A picture file, with its "@2x" variant when one lies beside it ("MenuIcon@2x.png" beside
// "MenuIcon.png") for screens of twice the density.
class FileImage final {
 public:
  // Null when the file is missing or not a picture Qt can read.
  static std::unique_ptr<FileImage> load(const std::filesystem::path& path);

  void setTemplate(bool isTemplate) { template_ = isTemplate; }
  void setSize(double width, double height) { size_ = QSizeF(width, height); }

  // The picture at the size set (or as loaded), at both densities. A template image is a
  // mask: panels may be dark or light and few recolour a picture, so the mask is drawn light
  // with a dark outline, which reads on either, at every tray size (the size set does not
  // apply to it).
  QIcon icon() const;
  // The same, drawn for a square of `side` pixels.
  QImage picture(int side) const;

 private:
  FileImage(QImage image, QImage image2x) : image_(std::move(image)), image2x_(std::move(image2x)) {}

  QImage image_;
  QImage image2x_;  // null when there is no variant
  bool template_ = false;
  QSizeF size_;
};

// A mask drawn on a transparent square of `side` pixels: its shape filled light, inside a
// dark outline about a sixteenth of the side wide.
QImage drawMask(const QImage& mask, int side);

// The tray shows only pictures: a title is drawn as text into an icon of 18 and 36 pixels,
// light letters with a dark outline so that it reads on light and dark panels alike.
QIcon iconForTitle(const QString& title);

// An icon from an icon theme: its name, and the directory holding the theme when hosts would
// not look there by themselves (empty otherwise).
struct ThemeIcon {
  QString name;
  QString themePath;
  bool operator==(const ThemeIcon&) const = default;
};

// The symbolic tray icon, "<application id>-symbolic", which panels that recolour symbolic
// icons draw in their own text colour. A bundle keeps it in share/icons, beside the tray
// picture's share/lumivane: for the picture at `picture`, the icon when its file is there
// (hicolor/symbolic/apps/<name>.svg), else none. The theme path is that share/icons unless it
// is one of `systemIconDirectories`, where hosts look anyway.
std::optional<ThemeIcon> symbolicIconBeside(const std::filesystem::path& picture,
                                            const QStringList& systemIconDirectories);

// The icon directories that hosts search by themselves: the icons directory of
// $XDG_DATA_HOME (~/.local/share) and of each of $XDG_DATA_DIRS (/usr/local/share:/usr/share).
QStringList systemIconDirectories();

// A menu title as the text of a Qt menu action or button: a lone '&' would mark a mnemonic
// and vanish ("Licences & Credits"), so each is doubled and shows as one.
QString menuText(const std::string& title);

// The Qt key sequence for a key equivalent drawn with the default modifier, Ctrl here: "o"
// is Ctrl+O, an upper-case "O" is Ctrl+Shift+O. Empty for "".
QKeySequence shortcutForKeyEquivalent(const std::string& keyEquivalent);

class TrayStatusButton final : public StatusButton {
 public:
  enum class Change { Picture, ToolTip };
  // `changed` runs after each change of what the button shows, saying what changed: a new
  // picture is drawn again at every tray size, a new tooltip is not.
  explicit TrayStatusButton(std::function<void(Change)> changed) : changed_(std::move(changed)) {}

  // Reads the image's file; one that can no longer be read shows as no image. A template
  // image also brings the symbolic icon beside it, when the bundle has one.
  void setImage(Image image) override;
  void setTitle(const std::string& title) override;
  void setToolTip(const std::string& toolTip) override;

  // The icon to show: the image when one is set, else the drawn title, else a blank one
  // (a tray icon needs a picture to be shown at all).
  QIcon currentIcon() const;
  // The same, drawn for a square of `side` pixels.
  QImage currentPicture(int side) const;
  QString toolTip() const { return toolTip_; }
  // The symbolic icon that stands for the picture, when there is one.
  const std::optional<ThemeIcon>& themeIcon() const { return themeIcon_; }

 private:
  std::function<void(Change)> changed_;
  std::unique_ptr<FileImage> image_;
  std::optional<ThemeIcon> themeIcon_;
  QString title_;
  QString toolTip_;
};

class TrayStatusItem final : public StatusItem {
 public:
  // Publishes the item on `bus` (when connected) and shows `window` when no host is there
  // `grace` after start or after the last host left. The window must outlive the item.
  TrayStatusItem(QDBusConnection bus, NoTrayWindow& window, std::chrono::milliseconds grace);
  ~TrayStatusItem() override;

  StatusButton* button() override { return &button_; }
  void setMenu(Menu menu) override;

 private:
  void buttonChanged(TrayStatusButton::Change change);
  // Decides, from the event loop, which of the three shows the item.
  void scheduleUpdate();
  void update();
  void popUpMenu(QPoint at);

  QObject context_;  // owns the timers and connections of this item
  Menu items_;       // keeps the actions the entries call
  std::unique_ptr<QMenu> menu_;
  TrayStatusButton button_;
  std::unique_ptr<StatusNotifierItem> published_;
  std::unique_ptr<QSystemTrayIcon> xembed_;
  std::unique_ptr<TrayHosts> hosts_;
  NoTrayWindow& window_;
  QTimer grace_;
  bool updatePending_ = false;
  bool graceOver_ = false;  // no host came within the grace period
};

}  // namespace lumivane::qt
