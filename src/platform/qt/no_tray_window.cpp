// See no_tray_window.h.
#include "platform/qt/no_tray_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/menu_text.h"

namespace lumivane::qt {

namespace {

constexpr int kPictureSide = 36;

}  // namespace

NoTrayWindow::NoTrayWindow(std::function<void()> close)
    : close_(std::move(close)), picture_(new QLabel), buttons_(new QWidget) {
  setWindowTitle(QStringLiteral("Lumivane"));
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

void NoTrayWindow::setMenu(const Menu& menu) {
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

void NoTrayWindow::setPicture(const QIcon& icon) {
  picture_->setPixmap(icon.pixmap(QSize(kPictureSide, kPictureSide)));
  setWindowIcon(icon);
}

void NoTrayWindow::present() {
  show();
  raise();
  activateWindow();
}

void NoTrayWindow::closeEvent(QCloseEvent* event) {
  // Quitting decides whether the window goes: the process ends once the server is stopped.
  // Asked from the event loop, once this event has been handled.
  event->ignore();
  QMetaObject::invokeMethod(this, close_, Qt::QueuedConnection);
}

}  // namespace lumivane::qt
