// See menu_text.h.
#include "platform/qt/menu_text.h"

#include <cctype>

namespace lumivane::qt {

QString menuText(const std::string& title) {
  return QString::fromStdString(title).replace(u'&', QStringLiteral("&&"));
}

QKeySequence shortcutForKeyEquivalent(const std::string& keyEquivalent) {
  if (keyEquivalent.empty()) return {};
  const auto c = static_cast<unsigned char>(keyEquivalent.front());
  if (keyEquivalent.size() == 1 && std::isgraph(c)) {
    // Qt's key codes for printable ASCII are the upper-case characters themselves.
    const auto key = static_cast<Qt::Key>(std::toupper(c));
    return std::isupper(c) ? QKeySequence(Qt::CTRL | Qt::SHIFT | key) : QKeySequence(Qt::CTRL | key);
  }
  return QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(keyEquivalent));
}

}  // namespace lumivane::qt
