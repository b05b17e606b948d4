// See autostart_entry.h.
#include "menubar/autostart_entry.h"

#include <sstream>

#include "shell/command_line.h"

namespace lumivane {

namespace {

// Characters that make the desktop-entry rules ask for an argument in double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quotedArgument(const std::string& argument) {
  std::string out;
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  if (quote) out += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// The escapes of a desktop-entry string value.
std::string escapedString(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string execLine(const std::filesystem::path& executable) {
  return "Exec=" + desktopExecValue({executable.string(), std::string(kNoBrowserOption)});
}

// The key of a "Key=value" line ("Exec" of "Exec = x"), or empty for another line.
std::string_view keyOf(std::string_view line) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos || line.starts_with('#')) return {};
  std::string_view key = line.substr(0, equals);
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  return key;
}

}  // namespace

std::string desktopExecValue(const std::vector<std::string>& arguments) {
  std::string value;
  for (const std::string& argument : arguments) {
    if (!value.empty()) value += ' ';
    value += quotedArgument(argument);
  }
  return escapedString(value);
}

std::string autostartEntryText(const std::optional<std::string>& installed,
                               const std::filesystem::path& executable) {
  if (!installed) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumivane\n"
           "Comment=Starts Lumivane's server at login, without opening the browser\n" +
           execLine(executable) +
           "\n"
           "Terminal=false\n"
           "StartupNotify=false\n";
  }
  std::istringstream lines(*installed);
  std::string out;
  std::string line;
  bool inMainGroup = false;
  bool execWritten = false;
  while (std::getline(lines, line)) {
    if (line.starts_with('[')) {
      // Leaving the main group without an Exec: it gets one at its end.
      if (inMainGroup && !execWritten) {
        out += execLine(executable) + "\n";
        execWritten = true;
      }
      inMainGroup = line == "[Desktop Entry]";
    } else if (inMainGroup && keyOf(line) == "Exec") {
      if (!execWritten) out += execLine(executable) + "\n";
      execWritten = true;
      continue;
    }
    out += line + "\n";
  }
  if (inMainGroup && !execWritten) {
    out += execLine(executable) + "\n";
    execWritten = true;
  }
  // No [Desktop Entry] group as the line reads it (CRLF line ends, a byte-order mark, another
  // layout): a copy would start Lumivane its old way, with the browser. An entry of its own.
  if (!execWritten) return autostartEntryText(std::nullopt, executable);
  return out;
}

}  // namespace lumivane
