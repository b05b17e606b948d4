// See no_tray_window.h.
#include "platform/qt/no_tray_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/app_identity.h"
#include "platform/qt/tray/menu_text.h"

namespace lumivane::qt {

namespace {

constexpr int kPictureSide = 36;

}  // namespace

class NoTrayWindow::Window final : public QWidget {
 public:
  explicit Window(std::function<void()> close)
      : close_(std::move(close)), picture_(new QLabel), buttons_(new QWidget) {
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
    new QVBoxLayout(buttons_);
    layout->addWidget(buttons_);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    line->setFixedWidth(300);
  }

  void setMenu(const Menu& menu) {
    auto* column = static_cast<QVBoxLayout*>(buttons_->layout());
    while (QLayoutItem* old = column->takeAt(0)) {
      delete old->widget();
      delete old;
    }
    for (const MenuItem& item : menu.itemArray()) {
      if (item.separator) {
        column->addSpacing(8);
        continue;
      }
      auto* button = new QPushButton(menuText(item.title));
      button->setShortcut(shortcutForKeyEquivalent(item.keyEquivalent));
      button->setEnabled(item.enabled());
      button->setAutoDefault(false);
      if (item.action) connect(button, &QPushButton::clicked, button, [run = item.action] { run(); });
      column->addWidget(button);
    }
  }

  void setPicture(const QIcon& icon) {
    picture_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(QSize(kPictureSide, kPictureSide)));
    setWindowIcon(icon);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Quitting decides whether the window goes: the process ends once the server is
    // stopped. Asked from the event loop, once this event has been handled.
    event->ignore();
    QMetaObject::invokeMethod(this, close_, Qt::QueuedConnection);
  }

 private:
  std::function<void()> close_;
  QLabel* picture_;
  QWidget* buttons_;
};

NoTrayWindow::NoTrayWindow(std::function<void()> close) : close_(std::move(close)) {}

NoTrayWindow::~NoTrayWindow() = default;

void NoTrayWindow::setMenu(const Menu& menu) {
  menu_ = menu;
  if (window_) window_->setMenu(menu_);
}

void NoTrayWindow::setPicture(const QIcon& icon) {
  picture_ = icon;
  if (window_) window_->setPicture(picture_);
}

void NoTrayWindow::present() {
  if (!window_) {
    window_ = std::make_unique<Window>(close_);
    window_->setMenu(menu_);
    window_->setPicture(picture_);
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void NoTrayWindow::hide() {
  if (window_) window_->hide();
}

bool NoTrayWindow::isVisible() const { return window_ && window_->isVisible(); }

QWidget* NoTrayWindow::widget() const { return window_.get(); }

}  // namespace lumivane::qt
