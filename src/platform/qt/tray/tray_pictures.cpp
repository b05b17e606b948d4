// See tray_pictures.h.
#include "platform/qt/tray/tray_pictures.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QImageReader>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStandardPaths>
#include <QSvgRenderer>

#include "platform/app_identity.h"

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

// Scales only when a valid size is given that differs from the image's, keeping the aspect ratio:
// a 40x20 image asked for 16x16 becomes 16x8. The ratio makes a pixmap made with 2 count as half
// its pixels in logical size.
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
  // SourceIn keeps each destination pixel's alpha and takes the colour from the fill, so every
  // pixel gets `colour` at its own coverage.
  QImage result = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&result);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), colour);
  return result;
}

// A template image drawn from its scalable drawing at whatever size and device pixel ratio
// it is asked for or painted at: a tray that gives its icons 62 pixels, or a window on a
// screen of twice the density, gets a picture made for it rather than one enlarged.
class DrawingIconEngine final : public QIconEngine {
 public:
  // The renderer is shared, not copied: clone() and FileImage hand the same pointer on.
  explicit DrawingIconEngine(std::shared_ptr<QSvgRenderer> drawing)
      : drawing_(std::move(drawing)) {}

  QImage picture(int side) const {
    return drawOutlined(side, [this](int inner) { return renderDrawing(*drawing_, inner); });
  }

  // Draws at device resolution and centres the square in `rect`: a 22x62 rect at ratio 2 gets a
  // 44-pixel picture placed 20 logical pixels down.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const int side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    QImage image = picture(qRound(side * ratio));
    image.setDevicePixelRatio(ratio);
    const QPointF origin(rect.x() + (rect.width() - side) / 2.0,
                         rect.y() + (rect.height() - side) / 2.0);
    painter->drawImage(QRectF(origin, QSizeF(side, side)), image);
  }

  // `size` in device pixels; QIcon sets the ratio on what it returns.
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    // A non-square size gives the smaller side; a side of zero or less gives a null pixmap.
    const int side = std::min(size.width(), size.height());
    return side > 0 ? QPixmap::fromImage(picture(side)) : QPixmap();
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::min(size.width(), size.height());
    return QSize(side, side);
  }

  // Only the tray sizes are listed, though picture() draws any side.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (int side : kTrayPictureSides) sizes << QSize(side, side);
    return sizes;
  }

  QIconEngine* clone() const override { return new DrawingIconEngine(drawing_); }
  QString key() const override { return QStringLiteral("lumivane-drawing"); }

 private:
  std::shared_ptr<QSvgRenderer> drawing_;
};

}  // namespace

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
  // Tries sizes from `side` down to 5; if none fits, the font stays at 5 pixels and the title may
  // overflow.
  for (int size = side; size > 4; --size) {
    font.setPixelSize(size);
    const QRectF bounds = QFontMetricsF(font).tightBoundingRect(title);
    if (bounds.width() <= room && bounds.height() <= room) break;
  }
  const QRectF bounds = QFontMetricsF(font).tightBoundingRect(title);
  QPainterPath path;
  // The offsets centre the tight bounds, not the font's line box; addText takes a baseline, so the
  // negative top moves the text down.
  path.addText((side - bounds.width()) / 2 - bounds.left(),
               (side - bounds.height()) / 2 - bounds.top(), font, title);
  // The stroke is drawn first and straddles the path, so the fill then covers its inner half; at
  // side 18 it is 2 pixels wide.
  painter.strokePath(path, QPen(QColor(0, 0, 0, 200), side / 9.0));
  painter.fillPath(path, Qt::white);
  return pixmap;
}


// Only the main file must be readable; an unreadable "@2x" file leaves image2x_ null.
std::unique_ptr<FileImage> FileImage::load(const std::filesystem::path& path) {
  QImage image = readImage(QString::fromStdString(path.string()));
  if (image.isNull()) return nullptr;
  QImage image2x = readImage(atTwoXPath(path));
  return std::unique_ptr<FileImage>(new FileImage(std::move(image), std::move(image2x)));
}

// Cleared first, so a missing or invalid SVG leaves no drawing from an earlier call.
void FileImage::setDrawing(const std::filesystem::path& svg) {
  drawing_.reset();
  // Most bundles have it; where one does not, the picture file is all there is.
  if (std::error_code error; !std::filesystem::is_regular_file(svg, error)) return;
  auto drawing = std::make_shared<QSvgRenderer>(QString::fromStdString(svg.string()));
  // An SVG that QSvgRenderer cannot parse is dropped.
  drawing_ = drawing->isValid() ? std::move(drawing) : nullptr;
}

QImage renderDrawing(QSvgRenderer& drawing, int side) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Sets the aspect mode on the renderer itself, which other holders of the shared renderer also
  // see.
  drawing.setAspectRatioMode(Qt::KeepAspectRatio);
  drawing.render(&painter, QRectF(0, 0, side, side));
  return image;
}

QImage drawMask(const QImage& mask, int side) {
  return drawOutlined(side, [&mask](int inner) {
    return mask.scaled(inner, inner, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  });
}

QImage drawOutlined(int side, const std::function<QImage(int inner)>& shapeAt) {
  // The outline is about a sixteenth of the side, rounded: side 22 gives 1, side 48 gives 3 with
  // an inner square of 42. Side 1 still gives an outline of 1 and an inner side of 1.
  const int outline = std::max(1, (side + 8) / 16);
  const int inner = std::max(1, side - 2 * outline);
  QImage shape = shapeAt(inner);
  // Drawn pixel for pixel: an "@2x" file comes with a device pixel ratio of 2, which would
  // halve it.
  shape.setDevicePixelRatio(1.0);
  const QImage light = tinted(shape, QColor(255, 255, 255));
  const QImage dark = tinted(shape, QColor(16, 16, 16));
  QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  // Centres the shape, which may be narrower than `inner` when scaled with its aspect ratio kept.
  const QPoint origin((side - shape.width()) / 2, (side - shape.height()) / 2);
  // The outline: the shape in the dark colour, moved in every direction within the width.
  for (int dy = -outline; dy <= outline; ++dy) {
    for (int dx = -outline; dx <= outline; ++dx) {
      // Offsets within a disc: for outline 1 all nine count (corners 2 <= 2); for outline 3, (2,2)
      // and (3,1) count but (3,3) does not.
      if (dx * dx + dy * dy <= outline * outline + outline) {
        painter.drawImage(origin + QPoint(dx, dy), dark);
      }
    }
  }
  painter.drawImage(origin, light);
  painter.end();
  return result.convertToFormat(QImage::Format_ARGB32);
}

QIcon FileImage::icon() const {
  // An unset or empty size leaves pixmapAt with an invalid size, so the images keep the size they
  // were loaded at.
  const QSize points = size_.isValid() && !size_.isEmpty() ? size_.toSize() : QSize();
  // A template image with a drawing is drawn on demand; without one, fixed pixmaps are made at
  // each tray side.
  if (template_ && drawing_) return QIcon(new DrawingIconEngine(drawing_));
  QIcon icon;
  if (template_) {
    for (int side : kTrayPictureSides) icon.addPixmap(QPixmap::fromImage(picture(side)));
    return icon;
  }
  icon.addPixmap(pixmapAt(image_, points, 1.0));
  if (!image2x_.isNull()) {
    // The variant is scaled to twice the set size: a 16x16 size gives 32 pixels at ratio 2.
    icon.addPixmap(pixmapAt(image2x_, points.isValid() ? points * 2 : QSize(), 2.0));
  }
  return icon;
}

QImage FileImage::picture(int side) const {
  // A mask is drawn from its drawing, else from the finer picture, which keeps its outline
  // sharp at every size; a picture as it is, from the variant nearest in size.
  if (template_ && drawing_) return DrawingIconEngine(drawing_).picture(side);
  if (template_) return drawMask(image2x_.isNull() ? image_ : image2x_, side);
  // The finer variant is used only when `side` exceeds the plain image's width: a 16-wide image
  // asked for 18 takes the "@2x" one.
  const QImage& source = image2x_.isNull() || side <= image_.width() ? image_ : image2x_;
  QImage scaled = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // The ratio is reset so that `side` is the size in pixels, as for the drawn cases.
  scaled.setDevicePixelRatio(1.0);
  return scaled;
}

QIcon iconForTitle(const QString& title) {
  QIcon icon;
  // The 36-pixel pixmap serves screens of twice the density.
  icon.addPixmap(titlePixmap(title, 18));
  icon.addPixmap(titlePixmap(title, 36));
  return icon;
}
namespace {

QString symbolicIconName() { return QString::fromLatin1(kSymbolicIconName); }

// Two levels up from the picture: "share/lumivane/tray.png" gives "share/icons".
std::filesystem::path iconsBeside(const std::filesystem::path& picture) {
  return picture.parent_path().parent_path() / "icons";
}

}  // namespace

std::filesystem::path symbolicIconFileBeside(const std::filesystem::path& picture) {
  return iconsBeside(picture) / "hicolor" / "symbolic" / "apps" /
         (symbolicIconName().toStdString() + ".svg");
}

std::optional<ThemeIcon> symbolicIconBeside(const std::filesystem::path& picture,
                                            const QStringList& systemIconDirectories) {
  const QString name = symbolicIconName();
  const QString themes = QString::fromStdString(iconsBeside(picture).string());
  const QFileInfo file(QString::fromStdString(symbolicIconFileBeside(picture).string()));
  // Without a readable file there is no symbolic icon, and the caller keeps only pixmaps.
  if (!file.isFile() || !file.isReadable()) return std::nullopt;
  const QString canonical = QFileInfo(themes).canonicalFilePath();
  for (const QString& directory : systemIconDirectories) {
    // Canonical paths compare equal despite symlinks or trailing slashes. A system directory that
    // does not exist has an empty canonical path, which cannot match, because `canonical` is
    // non-empty once the file is there.
    if (QFileInfo(directory).canonicalFilePath() == canonical) return ThemeIcon{name, {}};
  }
  return ThemeIcon{name, canonical};
}

// The writable data location comes first, then the standard ones that are not already listed;
// empty locations are skipped.
QStringList systemIconDirectories() {
  QStringList directories;
  const auto add = [&](const QString& data) {
    if (!data.isEmpty()) directories << QDir::cleanPath(data + QStringLiteral("/icons"));
  };
  add(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  for (const QString& data :
       QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    // Cleaned paths are compared, so the writable location, which usually is listed again among
    // the standard ones, appears once.
    if (!directories.contains(QDir::cleanPath(data + QStringLiteral("/icons")))) add(data);
  }
  return directories;
}

}  // namespace lumivane::qt
