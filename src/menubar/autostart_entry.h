// The desktop entry that starts Lumivane at login: where it lies, and its text, made from the
// installed entry where there is one, else from scratch. Pure, so that the text is tested
// without a desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_identity.h"

namespace lumivane {

// The file name the entry has in every applications and autostart folder.
inline const std::string kDesktopEntryName = std::string(kApplicationId) + ".desktop";

// An Exec value that runs `arguments` (the program first) exactly: each argument that holds
// a character the desktop-entry rules reserve is double-quoted, with '"', '`', '$' and '\'
// escaped inside the quotes; '%' is doubled; and the value is escaped as a desktop-entry
// string ('\' doubled, a newline, tab or carriage return written as \n, \t, \r).
std::string desktopExecValue(const std::vector<std::string>& arguments);

// The text of the entry that runs `executable` with --no-browser at login. `installed` is the
// text of the installed desktop entry: its copy, with the Exec key of its [Desktop Entry]
// group replaced (added when it has none) and every other line as it was. Without one, or
// when no such group can be found in it, an entry of its own.
std::string autostartEntryText(const std::optional<std::string>& installed,
                               const std::filesystem::path& executable);

}  // namespace lumivane
