// What a browser is made of, for the choice of one (browser_choice.h): the commands of
// $BROWSER, and whether a desktop entry's browser runs confined (a snap or a Flatpak), where it
// cannot read the runtime directory. Pure functions, tested by table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::posix {

// The commands that $BROWSER names for opening `url`, in the order to try them: the value is
// a colon-separated list of commands, each split into words at blanks; "%s" in a word is
// replaced by the URL, and a command without one gets the URL as its last word. Empty entries
// are skipped. Each command is run directly, no shell.
std::vector<std::vector<std::string>> browserCommands(std::string_view browser,
                                                      std::string_view url);

// What is known of the desktop entry of the default web browser.
struct BrowserEntry {
  std::string id;           // "firefox_firefox.desktop"
  std::string filename;     // where the entry was read from; may be empty
  std::string commandLine;  // its Exec line
  bool flatpakKey = false;  // it has an X-Flatpak key
  std::string snapInstanceName = {};  // the value of its X-SnapInstanceName key, if any
};

// "snap" or "Flatpak" when the entry's browser runs confined: its entry lies in a snap or
// Flatpak exports directory, carries their keys, its id names them, or its command runs
// `snap`, `flatpak` or a program under /snap/. Empty for a browser that runs as the user.
std::optional<std::string> confinement(const BrowserEntry& entry);

// The same for a command given in $BROWSER (the words of one command).
std::optional<std::string> commandConfinement(const std::vector<std::string>& command);

}  // namespace lumivane::posix
