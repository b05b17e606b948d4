// The status item, its menu of commands, and the two commands that are not pages.
#include <array>

#include "shell/launcher.h"

namespace lumivane {

namespace {

struct Entry {
  const char* title;  // nullptr: a separator
  const char* keyEquivalent;
  char accessKey;  // for menus driven by single key presses
  void (Launcher::*action)();
  bool (Launcher::*checked)() = nullptr;  // a checkable item's state
};

}  // namespace

void Launcher::buildMenu() {
  item = platform.statusItemWithLength(kSquareStatusItemLength);

  if (StatusButton* button = item->button()) {
    if (std::optional<Image> image = platform.imageWithContentsOfURL(resources / "MenuIcon.png")) {
      image->setTemplate(true);
      image->setSize(18, 18);
      button->setImage(std::move(*image));
    } else {
      button->setTitle("LV");
    }
    button->setToolTip("Lumivane");
  }

  const std::array<Entry, 8> entries{{
      {"Open Lumivane", "o", 'o', &Launcher::openMain},
      {"Connect Quest\u2026", "", 'p', &Launcher::openPairing},
      {nullptr, "", '\0', nullptr},
      {"Show Log", "", 'l', &Launcher::showLog},
      {"Licences & Credits", "", 'c', &Launcher::openCredits},
      {"Start at Login", "", 's', &Launcher::toggleStartAtLogin, &Launcher::startsAtLogin},
      {nullptr, "", '\0', nullptr},
      {"Quit Lumivane", "q", 'q', &Launcher::quit},
  }};

  Menu menu;
  for (const Entry& entry : entries) {
    if (entry.title) {
      menu.addItem(entry.title, entry.keyEquivalent, entry.accessKey);
    } else {
      menu.addSeparator();
    }
  }
  // The launcher is every item's target.
  std::vector<MenuItem>& items = menu.itemArray();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].separator) continue;
    items[i].action = [this, action = entries[i].action] { (this->*action)(); };
    if (entries[i].checked) items[i].checked = [this, checked = entries[i].checked] { return (this->*checked)(); };
  }
  item->setMenu(std::move(menu));
}

void Launcher::showLog() { platform.activateFileViewerSelectingURLs({logURL()}); }

void Launcher::quit() { platform.terminate(); }

}  // namespace lumivane
