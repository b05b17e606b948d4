// See menu_text.h.
#include "platform/qt/tray/menu_text.h"

#include <cctype>

namespace lumivane::qt {

QString menuText(const std::string& title) {
  return QString::fromStdString(title).replace(u'&', QStringLiteral("&&"));
}

QString dbusMenuLabel(const std::string& title) {
  return QString::fromStdString(title).replace(u'_', QStringLiteral("__"));
}

QStringList keyChord(const std::string& keyEquivalent) {
  if (keyEquivalent.empty()) return {};
  QStringList chord{QStringLiteral("Control")};
  const auto c = static_cast<unsigned char>(keyEquivalent.front());
  if (keyEquivalent.size() == 1 && std::isgraph(c)) {
    // A capital asks for Shift; the key is named by its upper-case character either way.
    if (std::isupper(c)) chord << QStringLiteral("Shift");
    chord << QString(QChar(std::toupper(c)));
  } else {
    chord << QString::fromStdString(keyEquivalent);
  }
  return chord;
}

QKeySequence shortcutForKeyEquivalent(const std::string& keyEquivalent) {
  QStringList chord = keyChord(keyEquivalent);
  if (chord.isEmpty()) return {};
  // Qt spells the modifier "Ctrl" where dbusmenu says "Control"; the rest is the same.
  chord.front() = QStringLiteral("Ctrl");
  return QKeySequence::fromString(chord.join(u'+'), QKeySequence::PortableText);
}

}  // namespace lumivane::qt
