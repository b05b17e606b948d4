// The status item without a tray host: its menu as the user would see it (titles, shortcuts,
// separators, enabled items that call their action), the pictures its button shows, and the
// images the platform loads. The tray itself is exercised under a display in qt_tray_test.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include <gtest/gtest.h>

#include "platform/qt/tray/tray_status_item.h"
#include "qt_support.h"

namespace lumivane::qt::testing {
namespace {

// Gathers every QMenu among the application's widgets, so a test can compare the list before and
// after to find the menus it created or check that they are gone.
std::vector<QMenu*> menus() {
  std::vector<QMenu*> found;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (auto* menu = qobject_cast<QMenu*>(widget)) found.push_back(menu);
  }
  return found;
}

// What a menu draws for an action's text: '&' marks the next letter as a mnemonic and is not
// drawn, "&&" draws one '&'.
std::string drawnText(const QAction& action) {
  const QString text = action.text();
  QString drawn;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      // For "&&", the second '&' is skipped by the ++i below, and the check after it adds nothing,
      // so exactly one '&' is drawn.
      if (i + 1 < text.size() && text[i + 1] == u'&') drawn += u'&';
      ++i;
      if (i < text.size() && text[i] != u'&') drawn += text[i];
      continue;
    }
    drawn += text[i];
  }
  return drawn.toStdString();
}

TEST(StatusItem, TheMenuShowsTheEntriesInOrderAndChoosingOneRunsItsAction) {
  // Menus that already existed are taken first, so the diff below finds only the menu that setMenu
  // builds.
  const auto before = menus();
  std::vector<std::string> chosen;
  auto item = desktop().statusItemWithLength(kSquareStatusItemLength);
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->button(), nullptr);
  item->setMenu(launcherMenu(chosen));

  std::vector<QMenu*> created;
  for (QMenu* menu : menus()) {
    if (std::find(before.begin(), before.end(), menu) == before.end()) created.push_back(menu);
  }
  // Exactly one new menu: the item's menu, with separators and entries as QActions in the order
  // shown.
  ASSERT_EQ(created.size(), 1u);
  const QList<QAction*> actions = created.front()->actions();

  struct Expected {
    std::string title;
    bool separator;
    std::string shortcut;
  };
  // Separators carry no title or shortcut; shortcuts are compared in PortableText form, so the
  // text is the same on every platform.
  const std::vector<Expected> expected{
      {"Open Lumivane", false, "Ctrl+O"}, {"Connect Quest\u2026", false, ""}, {"", true, ""},
      {"Show Log", false, ""}, {"Licences & Credits", false, ""}, {"", true, ""},
      {"Quit Lumivane", false, "Ctrl+Q"}};
  ASSERT_EQ(static_cast<std::size_t>(actions.size()), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    QAction* action = actions[static_cast<qsizetype>(i)];
    EXPECT_EQ(action->isSeparator(), expected[i].separator) << i;
    if (expected[i].separator) continue;
    EXPECT_EQ(drawnText(*action), expected[i].title) << i;
    EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText).toStdString(),
              expected[i].shortcut) << i;
    EXPECT_TRUE(action->isEnabled()) << i;
    // Triggering each enabled entry in order must record its title in `chosen`, which checks both
    // that the action is wired to its own entry and that the order holds.
    action->trigger();
  }
  EXPECT_EQ(chosen, (std::vector<std::string>{"Open Lumivane", "Connect Quest\u2026", "Show Log",
                                              "Licences & Credits", "Quit Lumivane"}));

  // The item's menu goes with the item.
  item.reset();
  // Resetting the item must destroy its menu, bringing the count back to what it was before the
  // item existed.
  EXPECT_EQ(menus().size(), before.size());
}

TEST(StatusItem, AnItemWithoutAnActionIsDisabled) {
  auto item = desktop().statusItemWithLength(kSquareStatusItemLength);
  // Taken after the item is made, though the search below looks through all menus and relies on
  // the title alone.
  const auto before = menus();
  Menu menu;
  // An empty action string is the case under test: the entry is shown but must not be enabled.
  menu.addItem("No target", "");
  item->setMenu(std::move(menu));
  bool found = false;
  for (QMenu* qmenu : menus()) {
    for (QAction* action : qmenu->actions()) {
      if (action->text() == QStringLiteral("No target")) {
        found = true;
        EXPECT_FALSE(action->isEnabled());
      }
    }
  }
  // Guards against the loop passing because no action with that title was found at all.
  EXPECT_TRUE(found);
}

TEST(StatusItem, TheMenuOpensAtThePointerOrAtThePanelsPointInLogicalPixels) {
  struct Case {
    const char* what;
    std::optional<QPoint> pointer;
    QPoint panel;
    qreal ratio;
    QPoint expected;
  };
  // With a pointer position, that position is used as it stands. Without one, the panel's point is
  // divided by the ratio: (1500, 30) at 1.5 gives (1000, 20), and (1800, 10) at 2 gives (900, 5).
  const std::vector<Case> cases{
      {"the pointer, wherever the panel says", QPoint(300, 20), QPoint(1800, 10), 2.0, QPoint(300, 20)},
      {"no pointer, a screen at ratio 1", std::nullopt, QPoint(1800, 10), 1.0, QPoint(1800, 10)},
      {"no pointer, a screen at ratio 2", std::nullopt, QPoint(1800, 10), 2.0, QPoint(900, 5)},
      {"no pointer, a screen at ratio 1.5", std::nullopt, QPoint(1500, 30), 1.5, QPoint(1000, 20)},
  };
  for (const Case& c : cases) EXPECT_EQ(menuPoint(c.pointer, c.panel, c.ratio), c.expected) << c.what;
}

// A picture file of one colour at the given size.
void writePicture(const std::filesystem::path& path, int side, QColor colour) {
  // The picture may sit in a directory that does not exist yet; the ASSERT stops the calling test
  // only through this helper's return, and gtest reports it as a failure.
  std::filesystem::create_directories(path.parent_path());
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

TEST(StatusItem, ImagesLoadOnlyFromReadablePictureFiles) {
  TemporaryDirectory dir;
  writePicture(dir / "MenuIcon.png", 18, Qt::black);
  writeFile(dir / "NotAPicture.png", "this is text, not a PNG");
  writeFile(dir / "Empty.png", "");
  EXPECT_TRUE(desktop().imageWithContentsOfURL(dir / "MenuIcon.png").has_value());
  EXPECT_FALSE(desktop().imageWithContentsOfURL(dir / "Missing.png").has_value());
  EXPECT_FALSE(desktop().imageWithContentsOfURL(dir / "NotAPicture.png").has_value());
  EXPECT_FALSE(desktop().imageWithContentsOfURL(dir / "Empty.png").has_value());
  EXPECT_FALSE(desktop().imageWithContentsOfURL(dir.path()).has_value());
}

// A file with its directories.
void writeFileAt(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  writeFile(path, contents);
}

TEST(StatusItem, TheSymbolicIconIsNamedOnlyWhereTheBundleHasItsFile) {
  const std::string kIcon = "hicolor/symbolic/apps/io.lumivane.Launcher-symbolic.svg";
  TemporaryDirectory dir;
  // Two bundles: share/lumivane beside share/icons, with and without the icon's file.
  const auto with = dir / "with" / "share";
  const auto without = dir / "without" / "share";
  writePicture(with / "lumivane" / "MenuIcon.png", 18, Qt::black);
  writePicture(without / "lumivane" / "MenuIcon.png", 18, Qt::black);
  writeFileAt(with / "icons" / kIcon, "<svg/>");
  writeFileAt(without / "icons" / "hicolor" / "scalable" / "apps" / "io.lumivane.Launcher.svg",
            "<svg/>");
  // A second path to the `with` bundle, so one case reaches the picture through a symbolic link.
  std::filesystem::create_directory_symlink(with, dir / "linked");
  const QString icons = QString::fromStdString((with / "icons").string());
  const QString name = QStringLiteral("io.lumivane.Launcher-symbolic");

  const struct {
    const char* name;
    std::filesystem::path picture;
    QStringList system;
    std::optional<ThemeIcon> expected;
  } cases[] = {
      {"a bundle of its own: the theme path is named", with / "lumivane" / "MenuIcon.png",
       {QStringLiteral("/usr/share/icons")}, ThemeIcon{name, icons}},
      {"installed where hosts look: no theme path", with / "lumivane" / "MenuIcon.png",
       {QStringLiteral("/usr/share/icons"), icons}, ThemeIcon{name, {}}},
      {"the system's directory written otherwise", with / "lumivane" / "MenuIcon.png",
       {icons + QStringLiteral("/hicolor/../")}, ThemeIcon{name, {}}},
      {"reached through a link: the real directory", dir / "linked" / "lumivane" / "MenuIcon.png",
       {QStringLiteral("/usr/share/icons")}, ThemeIcon{name, icons}},
      {"no symbolic icon in the bundle", without / "lumivane" / "MenuIcon.png",
       {QStringLiteral("/usr/share/icons")}, std::nullopt},
      {"no icons directory at all", dir / "elsewhere" / "MenuIcon.png",
       {QStringLiteral("/usr/share/icons")}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = symbolicIconBeside(c.picture, c.system);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(found->name, c.expected->name) << c.name;
      EXPECT_EQ(found->themePath, c.expected->themePath) << c.name;
    }
  }
}

TEST(StatusItem, TheSystemIconDirectoriesFollowTheXdgDataDirectories) {
  // The environment is saved and put back before the EXPECT, so a failed comparison does not leave
  // the changed variables for later tests.
  const QByteArray home = qgetenv("XDG_DATA_HOME");
  const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
  qputenv("XDG_DATA_HOME", "/home/someone/.data");
  qputenv("XDG_DATA_DIRS", "/opt/share:/usr/share/");
  const QStringList found = systemIconDirectories();
  qputenv("XDG_DATA_HOME", home);
  qputenv("XDG_DATA_DIRS", dirs);
  // XDG_DATA_HOME comes first, then each XDG_DATA_DIRS entry in order, each with "/icons" added;
  // the trailing slash of "/usr/share/" does not remain in the result.
  EXPECT_EQ(found, (QStringList{QStringLiteral("/home/someone/.data/icons"),
                                QStringLiteral("/opt/share/icons"),
                                QStringLiteral("/usr/share/icons")}));
}

TEST(StatusItem, OnlyATemplateImageBringsTheSymbolicIcon) {
  TemporaryDirectory dir;
  const auto share = dir / "bundle" / "share";
  writePicture(share / "lumivane" / "MenuIcon.png", 18, Qt::black);
  writeFileAt(share / "icons" / "hicolor/symbolic/apps/io.lumivane.Launcher-symbolic.svg", "<svg/>");
  for (const bool isTemplate : {true, false}) {
    // A fresh button for each pass, so the false case cannot inherit an icon from the true one.
    TrayStatusButton button([](TrayStatusButton::Change) {});
    auto image = desktop().imageWithContentsOfURL(share / "lumivane" / "MenuIcon.png");
    ASSERT_TRUE(image.has_value());
    image->setTemplate(isTemplate);
    button.setImage(std::move(*image));
    EXPECT_EQ(button.themeIcon().has_value(), isTemplate) << isTemplate;
  }
  // A title alone, as where the picture is missing, names no icon.
  TrayStatusButton titled([](TrayStatusButton::Change) {});
  titled.setTitle("LV");
  EXPECT_FALSE(titled.themeIcon().has_value());
}

TEST(StatusItem, TheXEmbedIconAsksForASquareOfTheSideTheTraySet) {
  const struct {
    const char* what;
    QSize given;
    int asked;
    int expected;
  } cases[] = {
      {"a horizontal tray 62 high gives the 22 asked for wide", {22, 62}, 22, 62},
      {"a vertical tray 48 wide gives the 22 asked for high", {48, 22}, 22, 48},
      {"the square asked for", {62, 62}, 62, 62},
      {"the tray made smaller: the height it set now", {62, 30}, 62, 30},
      {"neither side as asked: the smaller, never growing", {40, 30}, 22, 30},
      {"a square tray slot", {24, 24}, 22, 24},
  };
  // When one side equals the side asked for, the other side is taken: (22, 62) with 22 asked gives
  // 62, and (62, 30) with 62 asked gives 30. When neither matches, the smaller side is taken: (40,
  // 30) gives 30.
  for (const auto& c : cases) EXPECT_EQ(xembedIconSide(c.given, c.asked), c.expected) << c.what;
}

TEST(StatusItem, ATemplateImageWithADrawingIsDrawnForTheDevicePixelsItIsShownOn) {
  TemporaryDirectory dir;
  const auto share = dir / "bundle" / "share";
  // The picture file: an 18 pixel mask, which enlarged would blur; the drawing beside it: a
  // disc, drawn afresh at each size.
  writePicture(share / "lumivane" / "MenuIcon.png", 18, Qt::black);
  writeFileAt(share / "icons" / "hicolor/symbolic/apps/io.lumivane.Launcher-symbolic.svg",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
              "<circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"#8a8a8a\"/></svg>");
  TrayStatusButton button([](TrayStatusButton::Change) {});
  auto image = desktop().imageWithContentsOfURL(share / "lumivane" / "MenuIcon.png");
  ASSERT_TRUE(image.has_value());
  image->setTemplate(true);
  button.setImage(std::move(*image));
  const QIcon icon = button.currentIcon();

  // Cases cover a fractional ratio: 24 points at 1.5 are qRound(36.0) = 36 pixels, and 62 points
  // at 2 are 124.
  for (const auto& [points, ratio] : std::vector<std::pair<int, qreal>>{{36, 1.0}, {36, 2.0}, {24, 1.5}, {62, 2.0}}) {
    const int pixels = qRound(points * ratio);
    // The reference: the icon asked for directly at the device pixel size, at ratio 1. The two
    // routes below must give exactly the same pixels.
    const QImage atPixels = icon.pixmap(QSize(pixels, pixels), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    // As a window on that screen asks for it.
    const QPixmap forScreen = icon.pixmap(QSize(points, points), ratio);
    EXPECT_EQ(forScreen.size(), QSize(pixels, pixels)) << points << " at " << ratio;
    EXPECT_EQ(forScreen.toImage().convertToFormat(QImage::Format_ARGB32), atPixels) << points << " at " << ratio;
    // As the XEmbed tray icon paints it into its window.
    QImage painted(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // Painting into an image of that ratio with a rectangle in points is how a high-density window
    // draws it. The ratio is reset to 1 before the comparison, so only the pixels are compared.
    painted.setDevicePixelRatio(ratio);
    painted.fill(Qt::transparent);
    QPainter painter(&painted);
    icon.paint(&painter, QRect(0, 0, points, points));
    painter.end();
    painted.setDevicePixelRatio(1.0);
    EXPECT_EQ(painted.convertToFormat(QImage::Format_ARGB32), atPixels) << points << " at " << ratio;
    // The drawing, not the picture file: a disc, with its corners empty.
    EXPECT_EQ(qAlpha(atPixels.pixel(pixels / 8, pixels / 8)), 0) << points << " at " << ratio;
    // The test expects the drawing's grey fill to come out light at the centre, since a template
    // is recoloured.
    EXPECT_GE(qGray(atPixels.pixel(pixels / 2, pixels / 2)), 240) << points << " at " << ratio;
  }
}

// The pixel colour the icon draws at a device pixel ratio, at its 18-point size.
QColor iconCentre(const QIcon& icon, qreal ratio) {
  // At ratio r the pixmap is 18·r pixels wide, so at 2.0 this reads the 36 pixel variant's centre.
  const QPixmap pixmap = icon.pixmap(QSize(18, 18), ratio);
  const QImage image = pixmap.toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

// The lightest and the darkest drawn pixel of a picture, by luminance.
std::pair<int, int> lightestAndDarkest(const QImage& image) {
  // With every pixel transparent, the result stays (-1, 256), which fails both checks made on it
  // in the test.
  int lightest = -1;
  int darkest = 256;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      // Pixels under half opacity are skipped, so the faint edges left by scaling do not count as
      // light or dark.
      if (qAlpha(pixel) < 128) continue;
      lightest = std::max(lightest, qGray(pixel));
      darkest = std::min(darkest, qGray(pixel));
    }
  }
  return {lightest, darkest};
}

TEST(StatusItem, ATemplateImageIsDrawnLightWithADarkOutlineWhateverItsColour) {
  TemporaryDirectory dir;
  // A black mask with a transparent border, as a template is drawn; its 2x variant is the
  // one the tray sizes are drawn from.
  for (const auto& [name, side] : std::vector<std::pair<std::string, int>>{
           {"MenuIcon.png", 18}, {"MenuIcon@2x.png", 36}}) {
    QImage mask(side, side, QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    QPainter painter(&mask);
    // The black square covers the middle half, from side/4 to 3·side/4, leaving a transparent
    // border all round.
    painter.fillRect(side / 4, side / 4, side / 2, side / 2, Qt::black);
    painter.end();
    ASSERT_TRUE(mask.save(QString::fromStdString((dir / name).string()), "PNG"));
  }
  TrayStatusButton button([](TrayStatusButton::Change) {});
  auto image = desktop().imageWithContentsOfURL(dir / "MenuIcon.png");
  ASSERT_TRUE(image.has_value());
  image->setTemplate(true);
  image->setSize(18, 18);
  button.setImage(std::move(*image));

  const QIcon icon = button.currentIcon();
  // Sizes on either side of 18 and 36 check that scaling up and down both keep a light shape, a
  // dark outline and a transparent corner.
  for (int side : {16, 18, 22, 24, 32, 36, 48}) {
    const QImage drawn = icon.pixmap(QSize(side, side), 1.0).toImage();
    EXPECT_EQ(drawn.size(), QSize(side, side)) << side;
    EXPECT_GE(qGray(drawn.pixel(side / 2, side / 2)), 240) << side << ": the shape is light";
    const auto [lightest, darkest] = lightestAndDarkest(drawn);
    EXPECT_GE(lightest, 240) << side;
    EXPECT_LE(darkest, 40) << side << ": inside a dark outline";
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0) << side << ": on a transparent square";
  }
}

TEST(StatusItem, AnImageThatIsNoTemplateIsShownAsItIsAtBothDensities) {
  TemporaryDirectory dir;
  // Drawn large and in two colours, to tell the variants apart and see the size applied.
  writePicture(dir / "MenuIcon.png", 64, Qt::red);
  writePicture(dir / "MenuIcon@2x.png", 128, Qt::blue);
  std::vector<TrayStatusButton::Change> changes;
  TrayStatusButton button([&changes](TrayStatusButton::Change change) { changes.push_back(change); });
  auto image = desktop().imageWithContentsOfURL(dir / "MenuIcon.png");
  ASSERT_TRUE(image.has_value());
  image->setSize(18, 18);
  button.setImage(std::move(*image));
  button.setToolTip("Lumivane");
  // Setting the image and then the tooltip reports Picture and then ToolTip, once each, in that
  // order.
  EXPECT_EQ(changes, (std::vector<TrayStatusButton::Change>{TrayStatusButton::Change::Picture,
                                                            TrayStatusButton::Change::ToolTip}))
      << "each change is reported, saying what changed";

  const QIcon icon = button.currentIcon();
  EXPECT_TRUE(icon.availableSizes().contains(QSize(18, 18)));
  EXPECT_EQ(iconCentre(icon, 1.0), QColor(Qt::red));
  EXPECT_EQ(iconCentre(icon, 2.0), QColor(Qt::blue));
  // At ratio 2 the 18 point icon is drawn from the 128 pixel blue variant, shown at 36 pixels.
  EXPECT_EQ(icon.pixmap(QSize(18, 18), 2.0).size(), QSize(36, 36));
  EXPECT_EQ(button.toolTip(), QStringLiteral("Lumivane"));
  // Where the tooltip is one text (the XEmbed tray), the state is its second line.
  EXPECT_EQ(button.toolTipLines(), QStringLiteral("Lumivane"));
  changes.clear();
  // Only the description changes, so only a ToolTip change is reported, and the single tooltip
  // text becomes the title, a newline, and the description.
  button.setToolTipDescription("Starting the server\u2026");
  EXPECT_EQ(changes, std::vector<TrayStatusButton::Change>{TrayStatusButton::Change::ToolTip});
  EXPECT_EQ(button.toolTipLines(), QStringLiteral("Lumivane\nStarting the server\u2026"));

  // Without a variant, one density.
  writePicture(dir / "Single.png", 18, Qt::red);
  // Single.png has no @2x file beside it, so the icon offers only the picture's own 18×18 size.
  button.setImage(*desktop().imageWithContentsOfURL(dir / "Single.png"));
  EXPECT_EQ(button.currentIcon().availableSizes(), QList<QSize>{QSize(18, 18)});
  EXPECT_EQ(iconCentre(button.currentIcon(), 1.0), QColor(Qt::red));
}

// How many pixels of an icon's picture at `side` pixels are drawn (not transparent).
int drawnPixels(const QIcon& icon, int side) {
  // The pixmap is asked for without a ratio; every pixel with any opacity counts as drawn.
  const QImage image = icon.pixmap(QSize(side, side)).toImage();
  int drawn = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) > 0;
  }
  return drawn;
}

TEST(StatusItem, ATitleIsDrawnIntoTheIconUntilAnImageIsSet) {
  TrayStatusButton button([](TrayStatusButton::Change) {});
  // A button with neither title nor image still gives an icon, but one with nothing drawn.
  EXPECT_EQ(drawnPixels(button.currentIcon(), 18), 0) << "nothing set: a blank picture";
  button.setTitle("LV");
  const QIcon titled = button.currentIcon();
  const int drawn = drawnPixels(titled, 18);
  // More than 18 pixels means more than a stray line was drawn. Fewer than 18·18 = 324 means the
  // background stayed transparent.
  EXPECT_GT(drawn, 18) << "the letters are drawn";
  EXPECT_LT(drawn, 18 * 18) << "on a transparent square";
  // At 36 pixels the letters are drawn afresh at the larger size, so more pixels are drawn than at
  // 18.
  EXPECT_GT(drawnPixels(titled, 36), drawn) << "and again at twice the density";

  TemporaryDirectory dir;
  writePicture(dir / "MenuIcon.png", 18, Qt::red);
  button.setImage(*desktop().imageWithContentsOfURL(dir / "MenuIcon.png"));
  // Once an image is set, its red fills the centre where the letters had been drawn.
  EXPECT_EQ(iconCentre(button.currentIcon(), 1.0), QColor(Qt::red)) << "the image wins over the title";
}

}  // namespace
}  // namespace lumivane::qt::testing
