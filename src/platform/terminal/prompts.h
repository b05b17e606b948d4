// What the terminal front end prints and how it reads answers: the line of menu keys, the
// numbered button prompt of an alert and its answers. Pure, so the wording and the parsing
// are tested without a terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace lumivane::terminal {

// One line naming every item that has an access key: "Keys: o Open Lumivane, p Connect
// Quest…, …", a checkable item with its state as it reads now: "s Start at Login (off)".
std::string menuKeysLine(const Menu& menu);

// A checkable item's state on a line of its own: "Start at Login: on".
std::string checkStateLine(const std::string& title, bool checked);

// "1) Start Again  2) Show Log  3) Quit [1]: ", or "Press Enter: " without buttons.
std::string alertPrompt(const std::vector<std::string>& buttons);

// The result of `runModal` for one line typed at the alert prompt (without its newline):
// kAlertFirstButtonReturn and on for "1", "2", "3" (blanks around allowed); the first button
// for an empty line; any line when there are no buttons. Empty when the line answers nothing
// and the question must be asked again.
std::optional<int> parseAlertAnswer(std::string_view line, std::size_t buttonCount);

}  // namespace lumivane::terminal
