// The status item's stand-in on a desktop without a tray host: a small window titled
// "Lumivane" with the item's picture and the menu's commands as buttons, so that every
// command, quitting included, stays within reach. Most desktops have a tray, so the widgets
// are made only when the window is first shown: until then this keeps the menu and the
// picture, and costs no widget, style or cached pixmap.
#pragma once

#include <functional>
#include <memory>

#include <QIcon>
#include <QWidget>

#include "platform/platform.h"

namespace lumivane::qt {

class NoTrayWindow final {
 public:
  // `close` runs when the user closes the window; the window itself stays until hidden.
  explicit NoTrayWindow(std::function<void()> close);
  ~NoTrayWindow();
  NoTrayWindow(const NoTrayWindow&) = delete;
  NoTrayWindow& operator=(const NoTrayWindow&) = delete;

  // One button per menu item, in menu order, with the item's title and shortcut, a check box
  // for a checkable item; a separator leaves a gap. The entries' actions are kept, and must
  // stay callable.
  void setMenu(const Menu& menu);
  // Sets every check box to what its item's state reads now; also done each time the window
  // is presented.
  void refreshChecks();
  void setPicture(const QIcon& icon);
  // The line under the picture that says what is going on; empty: none.
  void setStatus(const QString& status);

  // Shows the window (making it the first time), or brings it to the front when it is shown
  // already.
  void present();
  void hide();
  bool isVisible() const;

  // The window once it has been made; null before the first `present`.
  QWidget* widget() const;

 private:
  class Window;
  std::function<void()> close_;
  Menu menu_;
  QIcon picture_;
  QString status_;
  std::unique_ptr<Window> window_;
};

}  // namespace lumivane::qt
