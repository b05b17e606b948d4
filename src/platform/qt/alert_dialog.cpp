// See alert_dialog.h.
#include "platform/qt/alert_dialog.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/app_identity.h"

namespace lumivane::qt {

int runAlert(const Alert& alert) {
  QMessageBox box;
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
  if (chosen != buttons.end()) return kAlertFirstButtonReturn + static_cast<int>(chosen - buttons.begin());
  // Ended without a click: Escape or closing where the one button is the only answer, or
  // the box taken down from outside. Among several, that chooses none of them.
  return buttons.size() == 1 ? kAlertFirstButtonReturn : kAlertDismissed;
}

}  // namespace lumivane::qt
