// The pictures the tray shows: a picture file (with its "@2x" variant), a template image
// drawn light with a dark outline (from its scalable drawing where it has one), and a title
// drawn as text, at the sides panels ask for.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSizeF>
#include <QString>
#include <QStringList>

class QSvgRenderer;

namespace lumivane::qt {

// The sides, in pixels, that panels draw a tray picture at, at one and two densities, small
// to large.
inline constexpr int kTrayPictureSides[] = {16, 18, 22, 24, 32, 36, 48};

// A picture file, with its "@2x" variant when one lies beside it ("MenuIcon@2x.png" beside
// "MenuIcon.png") for screens of twice the density.
class FileImage final {
 public:
  // Null when the file is missing or not a picture Qt can read.
  static std::unique_ptr<FileImage> load(const std::filesystem::path& path);

  void setTemplate(bool isTemplate) { template_ = isTemplate; }
  void setSize(double width, double height) { size_ = QSizeF(width, height); }
  // The same mask as a scalable drawing (an SVG file whose shapes' coverage is the mask),
  // which a template image is then drawn from at every size and density. A file that is
  // missing or no SVG leaves the picture file's pixels in use.
  void setDrawing(const std::filesystem::path& svg);

  // The picture at the size set (or as loaded), at both densities. A template image is a
  // mask: panels may be dark or light and few recolour a picture, so the mask is drawn light
  // with a dark outline, which reads on either, at every tray size (the size set does not
  // apply to it). With a drawing, the icon draws it afresh for each size and device pixel
  // ratio it is painted at, so that it is sharp at any of them.
  QIcon icon() const;
  // The same, drawn for a square of `side` pixels.
  QImage picture(int side) const;

 private:
  FileImage(QImage image, QImage image2x)
      : image_(std::move(image)), image2x_(std::move(image2x)) {}

  QImage image_;
  QImage image2x_;  // null when there is no variant
  std::shared_ptr<QSvgRenderer> drawing_;  // null when there is none
  bool template_ = false;
  QSizeF size_;
};

// A mask drawn on a transparent square of `side` pixels: its shape filled light, inside a
// dark outline about a sixteenth of the side wide.
QImage drawMask(const QImage& mask, int side);
// The same, with the shape given for the square inside the outline: `shapeAt(inner)` is a
// mask of inner x inner pixels.
QImage drawOutlined(int side, const std::function<QImage(int inner)>& shapeAt);

// An SVG's coverage on a transparent square of `side` pixels, its view box fitted inside.
QImage renderDrawing(QSvgRenderer& drawing, int side);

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
// That icon's file for the picture at `picture` (whether or not it is there).
std::filesystem::path symbolicIconFileBeside(const std::filesystem::path& picture);

// The icon directories that hosts search by themselves: the icons directory of
// $XDG_DATA_HOME (~/.local/share) and of each of $XDG_DATA_DIRS (/usr/local/share:/usr/share).
QStringList systemIconDirectories();

// The title drawn as light letters with a dark outline on a transparent square of `side`
// pixels.
QPixmap titlePixmap(const QString& title, int side);

}  // namespace lumivane::qt
