// See prompts.h.
#include "platform/terminal/prompts.h"

#include <utility>

namespace lumivane::terminal {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so a line typed as " 2\r" reads as "2";
// a line of nothing but blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

// Separators and items without an access key are skipped, so a menu with none of them yields just
// "Keys:". The first entry follows after a space and later ones after ", ".
std::string menuKeysLine(const Menu& menu) {
  std::string line = "Keys:";
  bool first = true;
  for (const MenuItem& item : menu.itemArray()) {
    if (item.separator) continue;
    const char key = item.accessKey;
    if (key == '\0') continue;
    line += first ? " " : ", ";
    line += key;
    line += ' ';
    line += item.title;
    // The state is read through `checked()` at the moment the line is built, so it is current as
    // of each call.
    if (item.checkable()) line += item.checked() ? " (on)" : " (off)";
    first = false;
  }
  return line;
}

std::string checkStateLine(const std::string& title, bool checked) {
  return title + (checked ? ": on" : ": off");
}

std::string alertPrompt(const std::vector<std::string>& buttons) {
  if (buttons.empty()) return "Press Enter: ";
  std::string prompt;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (i > 0) prompt += "  ";
    prompt += std::to_string(i + 1) + ") " + buttons[i];
  }
  // "[1]" marks the default, because an empty answer picks the first button.
  return prompt + " [1]: ";
}

std::optional<int> parseAlertAnswer(std::string_view line, std::size_t buttonCount) {
  // With no buttons there is nothing to choose, so any line, even an unreadable one, ends the
  // alert as the first button.
  if (buttonCount == 0) return kAlertFirstButtonReturn;
  const std::string_view answer = trimmed(line);
  if (answer.empty()) return kAlertFirstButtonReturn;
  // Only a single digit from 1 to 9 is accepted, so "0", "10" and "2a" ask again.
  if (answer.size() != 1 || answer[0] < '1' || answer[0] > '9') return std::nullopt;
  // Given "3", chosen is 2. With three buttons this returns kAlertFirstButtonReturn + 2; with two
  // buttons, 2 >= 2 and the answer is empty.
  const auto chosen = static_cast<std::size_t>(answer[0] - '1');
  if (chosen >= buttonCount) return std::nullopt;
  return kAlertFirstButtonReturn + static_cast<int>(chosen);
}

}  // namespace lumivane::terminal
