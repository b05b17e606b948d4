// The menu's texts wherever they are drawn: a title with its mnemonic marks escaped, for Qt
// ('&') and for dbusmenu ('_'), and a key equivalent as the one key chord it stands for,
// spelt for Qt and for dbusmenu from the same rule.
#pragma once

#include <string>

#include <QKeySequence>
#include <QString>
#include <QStringList>

namespace lumivane::qt {

// A menu title as the text of a Qt menu action or button: a lone '&' would mark a mnemonic
// and vanish ("Licences & Credits"), so each is doubled and shows as one.
QString menuText(const std::string& title);

// A menu title as a dbusmenu label: there '_' marks a mnemonic, so each is doubled.
QString dbusMenuLabel(const std::string& title);

// The key chord of a key equivalent drawn with the default modifier, Ctrl here: the
// modifiers, then the key, by the names dbusmenu uses. "o" is {"Control", "O"}, an
// upper-case "O" is {"Control", "Shift", "O"}, a longer name such as "F5" is {"Control",
// "F5"}. Empty for "".
QStringList keyChord(const std::string& keyEquivalent);

// The same chord as a Qt key sequence: "o" is Ctrl+O.
QKeySequence shortcutForKeyEquivalent(const std::string& keyEquivalent);

}  // namespace lumivane::qt
