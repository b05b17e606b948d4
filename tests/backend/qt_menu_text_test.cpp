// The menu's texts: a title with each menu's own mnemonic mark escaped, and a key equivalent
// spelt as the shortcut Qt draws and as the chord a panel draws from the dbusmenu.
#include <string>
#include <vector>

#include <QKeySequence>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "platform/qt/tray/menu_text.h"

namespace lumivane::qt::testing {
namespace {

// One rule for every place a shortcut is drawn: the Qt menu and window, and the dbusmenu
// chord a panel draws.
struct ShortcutCase {
  std::string keyEquivalent;
  std::string shortcut;          // Qt's portable text
  std::vector<QString> dbusMenu;  // the chord's names
};

TEST(MenuText, KeyEquivalentsAreDrawnWithCtrl) {
  const std::vector<ShortcutCase> cases{
      {"o", "Ctrl+O", {"Control", "O"}},
      {"q", "Ctrl+Q", {"Control", "Q"}},
      {"", "", {}},
      {"O", "Ctrl+Shift+O", {"Control", "Shift", "O"}},
      {",", "Ctrl+,", {"Control", ","}},
      {"1", "Ctrl+1", {"Control", "1"}},
      {"F5", "Ctrl+F5", {"Control", "F5"}},
  };
  for (const ShortcutCase& c : cases) {
    EXPECT_EQ(shortcutForKeyEquivalent(c.keyEquivalent).toString(QKeySequence::PortableText).toStdString(),
              c.shortcut)
        << "key equivalent '" << c.keyEquivalent << "'";
    const QStringList chord = keyChord(c.keyEquivalent);
    EXPECT_EQ(std::vector<QString>(chord.begin(), chord.end()), c.dbusMenu)
        << "key equivalent '" << c.keyEquivalent << "'";
  }
}

TEST(MenuText, EachMenuEscapesItsOwnMnemonicMark) {
  struct Case {
    std::string title;
    QString qt;
    QString dbusMenu;
  };
  const std::vector<Case> cases{
      {"Licences & Credits", "Licences && Credits", "Licences & Credits"},
      {"snake_case", "snake_case", "snake__case"},
      {"&_&", "&&_&&", "&__&"},
      {"Plain", "Plain", "Plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menuText(c.title), c.qt) << c.title;
    EXPECT_EQ(dbusMenuLabel(c.title), c.dbusMenu) << c.title;
  }
}

}  // namespace
}  // namespace lumivane::qt::testing
