// The menu's texts as Qt shows them: titles with their mnemonic marks escaped, and key
// equivalents as key sequences.
#pragma once

#include <string>

#include <QKeySequence>
#include <QString>

namespace lumivane::qt {

// A menu title as the text of a Qt menu action or button: a lone '&' would mark a mnemonic
// and vanish ("Licences & Credits"), so each is doubled and shows as one.
QString menuText(const std::string& title);

// The Qt key sequence for a key equivalent drawn with the default modifier, Ctrl here: "o"
// is Ctrl+O, an upper-case "O" is Ctrl+Shift+O. Empty for "".
QKeySequence shortcutForKeyEquivalent(const std::string& keyEquivalent);

}  // namespace lumivane::qt
