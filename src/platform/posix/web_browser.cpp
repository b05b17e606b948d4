// See web_browser.h.
#include "platform/posix/web_browser.h"

#include <filesystem>

#include "platform/posix/unix_basics.h"

namespace lumivane::posix {

namespace {

std::vector<std::string> splitWords(std::string_view command) {
  const std::vector<std::string_view> words = blankSeparatedWords(command);
  return {words.begin(), words.end()};
}

// The words of a desktop entry's Exec line; quoting is not undone, which matters only for
// programs with blanks in their path, and those are no snap or Flatpak launcher.
std::optional<std::string> programConfinement(const std::vector<std::string>& words) {
  std::size_t i = 0;
  // `env NAME=value … program`: the program is the first word that sets nothing.
  if (i < words.size() && std::filesystem::path(words[i]).filename() == "env") ++i;
  while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
  if (i == words.size()) return std::nullopt;
  const std::filesystem::path program(words[i]);
  if (program.filename() == "flatpak") return "Flatpak";
  if (program.filename() == "snap" || words[i].rfind("/snap/", 0) == 0) return "snap";
  return std::nullopt;
}

}  // namespace

std::vector<std::vector<std::string>> browserCommands(std::string_view browser,
                                                      std::string_view url) {
  std::vector<std::vector<std::string>> commands;
  std::size_t start = 0;
  while (start <= browser.size()) {
    std::size_t end = browser.find(':', start);
    if (end == std::string_view::npos) end = browser.size();
    std::vector<std::string> words = splitWords(browser.substr(start, end - start));
    start = end + 1;
    if (words.empty()) continue;
    bool placed = false;
    for (std::string& word : words) {
      for (std::size_t at = word.find("%s"); at != std::string::npos; at = word.find("%s", at)) {
        word.replace(at, 2, url);
        at += url.size();
        placed = true;
      }
    }
    if (!placed) words.emplace_back(url);
    commands.push_back(std::move(words));
  }
  return commands;
}

std::optional<std::string> confinement(const BrowserEntry& entry) {
  if (entry.flatpakKey) return "Flatpak";
  if (!entry.snapInstanceName.empty()) return "snap";
  // /var/lib/flatpak/exports/share/applications, ~/.local/share/flatpak/exports/…,
  // /var/lib/snapd/desktop/applications.
  for (const auto& part : std::filesystem::path(entry.filename)) {
    if (part == "flatpak") return "Flatpak";
    if (part == "snapd" || part == "snap") return "snap";
  }
  // An id that names them as one of its dot-, dash- or underscore-separated parts.
  std::string part;
  for (std::size_t i = 0; i <= entry.id.size(); ++i) {
    const char c = i < entry.id.size() ? entry.id[i] : '.';
    if (c == '.' || c == '-' || c == '_') {
      if (part == "flatpak") return "Flatpak";
      if (part == "snap" || part == "snapd") return "snap";
      part.clear();
    } else {
      part += c;
    }
  }
  return programConfinement(splitWords(entry.commandLine));
}

std::optional<std::string> commandConfinement(const std::vector<std::string>& command) {
  return programConfinement(command);
}

}  // namespace lumivane::posix
