// The status item's stand-in on a desktop without a tray host: a small window titled
// "Lumivane" with the item's picture and the menu's commands as buttons, so that every
// command, quitting included, stays within reach.
#pragma once

#include <functional>

#include <QIcon>
#include <QLabel>
#include <QWidget>

#include "platform/platform.h"

namespace lumivane::qt {

class NoTrayWindow final : public QWidget {
 public:
  // `close` runs when the user closes the window; the window itself stays until hidden.
  explicit NoTrayWindow(std::function<void()> close);

  // One button per menu item, in menu order, with the item's title and shortcut; a
  // separator leaves a gap. The entries' actions must outlive the window's use of them.
  void setMenu(const Menu& menu);
  void setPicture(const QIcon& icon);

  // Shows the window, or brings it to the front when it is shown already.
  void present();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> close_;
  QLabel* picture_;
  QWidget* buttons_;
};

}  // namespace lumivane::qt
