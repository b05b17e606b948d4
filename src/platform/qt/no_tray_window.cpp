// See no_tray_window.h.
#include "platform/qt/no_tray_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/app_identity.h"
#include "platform/qt/tray/menu_text.h"

namespace lumivane::qt {

namespace {

constexpr int kPictureSide = 36;

}  // namespace

class NoTrayWindow::Window final : public QWidget {
 public:
  // Builds the window's layout: a header with the picture and a fixed explanatory line, a status
  // label hidden until it has text, and an empty column of buttons that setMenu fills. The fixed
  // size constraint makes the window take its content's size, and the line's fixed width gives its
  // wrapped text a width.
  explicit Window(std::function<void()> close)
      : close_(std::move(close)), picture_(new QLabel), status_(new QLabel), buttons_(new QWidget) {
    setWindowTitle(QString::fromLatin1(kApplicationName));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    picture_->setFixedSize(kPictureSide, kPictureSide);
    header->addWidget(picture_, 0, Qt::AlignTop);
    auto* line = new QLabel(QStringLiteral(
        "Lumivane lives in the system tray on desktops that have one. This desktop has none, "
        "so its commands are here. Closing this window quits Lumivane."));
    line->setWordWrap(true);
    header->addWidget(line, 1);
    layout->addLayout(header);
    status_->hide();
    layout->addWidget(status_);
    // Installed as the layout of `buttons_`; setMenu and refreshChecks reach it through
    // `buttons_->layout()`, which is why they cast it.
    new QVBoxLayout(buttons_);
    layout->addWidget(buttons_);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    line->setFixedWidth(300);
  }

  void setMenu(const Menu& menu) {
    auto* column = static_cast<QVBoxLayout*>(buttons_->layout());
    // Each call rebuilds the column from nothing; a spacing entry has no widget, so its widget
    // pointer is null.
    while (QLayoutItem* old = column->takeAt(0)) {
      delete old->widget();
      delete old;
    }
    for (const MenuItem& item : menu.itemArray()) {
      if (item.separator) {
        // A separator still takes one entry in the column, so that entries and menu items keep the
        // same positions for refreshChecks.
        column->addSpacing(8);
        continue;
      }
      QAbstractButton* button;
      if (item.checkable()) {
        auto* box = new QCheckBox(menuText(item.title));
        box->setChecked(item.checked());
        button = box;
      } else {
        auto* push = new QPushButton(menuText(item.title));
        push->setAutoDefault(false);
        button = push;
      }
      button->setShortcut(shortcutForKeyEquivalent(item.keyEquivalent));
      button->setEnabled(item.enabled());
      if (item.action) {
        // The button is the connection's context, so the connection goes when the next setMenu
        // deletes the button.
        connect(button, &QAbstractButton::clicked, button, [run = item.action] { run(); });
      }
      column->addWidget(button);
    }
  }

  void refreshChecks(const Menu& menu) {
    // The column holds one entry per item in menu order: a button, or a separator's gap.
    auto* column = static_cast<QVBoxLayout*>(buttons_->layout());
    int index = 0;
    for (const MenuItem& item : menu.itemArray()) {
      // For a menu [Open, separator, Show at login], entries 0, 1 and 2 are a push button, a gap
      // and a check box; a null entry means the column has fewer entries than the menu, and the
      // walk stops.
      QLayoutItem* entry = column->itemAt(index++);
      if (!entry) return;
      // Only check states are brought up to date here; titles and enabled states change only
      // through setMenu.
      if (auto* box = qobject_cast<QCheckBox*>(entry->widget()); box && item.checkable()) box->setChecked(item.checked());
    }
  }

  void setPicture(const QIcon& icon) {
    icon_ = icon;
    drawPicture();
    setWindowIcon(icon);
  }

  void setStatus(const QString& status) {
    status_->setText(status);
    status_->setVisible(!status.isEmpty());
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // A screen of another density needs the picture drawn again, for its pixels.
    if (QWindow* window = windowHandle(); window && !screenFollowed_) {
      screenFollowed_ = true;
      connect(window, &QWindow::screenChanged, this, [this] { drawPicture(); });
    }
    drawPicture();
  }

  void closeEvent(QCloseEvent* event) override {
    // Quitting decides whether the window goes: the process ends once the server is
    // stopped. Asked from the event loop, once this event has been handled.
    event->ignore();
    QMetaObject::invokeMethod(this, close_, Qt::QueuedConnection);
  }

 private:
  // The picture at the window's device pixel ratio: drawn for the screen's pixels, not
  // enlarged from the picture for one of lower density.
  void drawPicture() {
    // A null icon clears the label's pixmap.
    picture_->setPixmap(icon_.isNull()
                            ? QPixmap()
                            : icon_.pixmap(QSize(kPictureSide, kPictureSide), devicePixelRatioF()));
  }

  std::function<void()> close_;
  QLabel* picture_;
  QLabel* status_;
  QWidget* buttons_;
  QIcon icon_;
  bool screenFollowed_ = false;
};

// The menu, picture and status are kept here, so that a window made later by present starts with
// the latest of each.
NoTrayWindow::NoTrayWindow(std::function<void()> close) : close_(std::move(close)) {}

NoTrayWindow::~NoTrayWindow() = default;

void NoTrayWindow::setMenu(const Menu& menu) {
  menu_ = menu;
  if (window_) window_->setMenu(menu_);
}

void NoTrayWindow::refreshChecks() {
  if (window_) window_->refreshChecks(menu_);
}

void NoTrayWindow::setPicture(const QIcon& icon) {
  picture_ = icon;
  if (window_) window_->setPicture(picture_);
}

void NoTrayWindow::setStatus(const QString& status) {
  status_ = status;
  if (window_) window_->setStatus(status_);
}

// The window is made on the first call only; each call re-reads the check states, then shows the
// window and brings it forward.
void NoTrayWindow::present() {
  if (!window_) {
    window_ = std::make_unique<Window>(close_);
    window_->setMenu(menu_);
    window_->setPicture(picture_);
    window_->setStatus(status_);
  }
  window_->refreshChecks(menu_);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void NoTrayWindow::hide() {
  if (window_) window_->hide();
}

// False before the first present, since there is no window yet.
bool NoTrayWindow::isVisible() const { return window_ && window_->isVisible(); }

// Null until the first present.
QWidget* NoTrayWindow::widget() const { return window_.get(); }

}  // namespace lumivane::qt
