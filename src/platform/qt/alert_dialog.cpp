// See alert_dialog.h.
#include "platform/qt/alert_dialog.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include "platform/app_identity.h"

namespace lumivane::qt {

namespace {

// The installed themes an alert's icon is looked for in where the desktop's own theme has
// none (or the desktop names none): the themes Qt itself falls back on.
constexpr const char* kFallbackIconThemes[] = {"Adwaita", "breeze", "hicolor"};

QString themeIconName(QStyle::StandardPixmap pixmap) {
  switch (pixmap) {
    case QStyle::SP_MessageBoxWarning: return QStringLiteral("dialog-warning");
    case QStyle::SP_MessageBoxCritical: return QStringLiteral("dialog-error");
    case QStyle::SP_MessageBoxInformation: return QStringLiteral("dialog-information");
    default: return {};
  }
}

// The first fallback theme's icon `name` that is drawn at least `side` x `ratio` pixels
// (from a scalable file or a large enough one), else the largest found; null when none has
// it. Qt resolves a theme icon by the theme current when it is drawn, so each is drawn
// while its theme is the current one.
QPixmap fallbackThemeIcon(const QString& name, int side, qreal ratio) {
  const QSize wanted(qRound(side * ratio), qRound(side * ratio));
  QPixmap best;
  int bestReach = 0;
  for (const char* theme : kFallbackIconThemes) {
    QIcon::setThemeName(QString::fromLatin1(theme));
    const QIcon icon = QIcon::fromTheme(name);
    const int reach = icon.isNull() ? 0 : icon.actualSize(wanted).width();
    if (reach > bestReach) {
      best = icon.pixmap(QSize(side, side), ratio);
      bestReach = reach;
    }
    if (bestReach >= wanted.width()) break;
  }
  // Back to the desktop's own theme: nothing here sets a theme of its own otherwise.
  QIcon::setThemeName(QString());
  return best;
}

// The desktop's style, with the alert icons from the icon theme, drawn for the box's device
// pixel ratio: sharp at every scale where a theme has them, Qt's own bitmaps only where
// none does.
class AlertStyle final : public QProxyStyle {
 public:
  AlertStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

  QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option,
                     const QWidget* widget) const override {
    const QString name = themeIconName(pixmap);
    if (name.isEmpty()) return QProxyStyle::standardIcon(pixmap, option, widget);
    if (QIcon themed = QIcon::fromTheme(name); !themed.isNull()) return themed;
    const int side = pixelMetric(PM_MessageBoxIconSize, option, widget);
    const qreal ratio = widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
    if (const QPixmap found = fallbackThemeIcon(name, side, ratio); !found.isNull()) {
      return QIcon(found);
    }
    return QProxyStyle::standardIcon(pixmap, option, widget);
  }
};

}  // namespace

int runAlert(const Alert& alert) {
  AlertStyle style;  // outlives the box that uses it
  QMessageBox box;
  box.setStyle(&style);
  box.setWindowTitle(QString::fromLatin1(kApplicationName));
  box.setIcon(QMessageBox::Warning);
  box.setText(QString::fromStdString(alert.messageText));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  // No window of our own is ever in front; without this the box may open behind the browser.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);

  const std::vector<std::string> titles =
      alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  std::vector<QAbstractButton*> buttons;
  for (const std::string& title : titles) {
    // One role for all keeps the buttons in the order they were added.
    buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
  }
  box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
  // Escape and the window's close button answer for the user only where there is one answer.
  // A box of several buttons with no escape button ignores both: it stays until a button is
  // chosen, so that nobody quits (or restarts) by closing it.
  if (buttons.size() == 1) box.setEscapeButton(buttons.front());

  QTimer::singleShot(0, &box, [&box] {
    box.raise();
    box.activateWindow();
  });
  box.exec();

  const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  if (chosen != buttons.end()) {
    return kAlertFirstButtonReturn + static_cast<int>(chosen - buttons.begin());
  }
  // Ended without a click: Escape or closing where the one button is the only answer, or
  // the box taken down from outside. Among several, that chooses none of them.
  return buttons.size() == 1 ? kAlertFirstButtonReturn : kAlertDismissed;
}

}  // namespace lumivane::qt
