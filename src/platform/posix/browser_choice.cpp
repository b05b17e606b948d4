// See browser_choice.h.
#include "platform/posix/browser_choice.h"

#include <filesystem>

namespace lumivane::posix {

namespace {

bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The index of the program among a command's words: past `env` and its NAME=value words.
std::size_t programIndex(const std::vector<std::string>& words) {
  std::size_t i = 0;
  if (i < words.size() && std::filesystem::path(words[i]).filename() == "env") ++i;
  while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
  return i;
}

// A snap's name from "NAME" or "NAME.APP".
std::optional<std::string> snapOfApp(std::string_view app) {
  const std::string name(app.substr(0, app.find('.')));
  if (!isSnapName(name)) return std::nullopt;
  return name;
}

// Where the page goes for a browser of the confinement `kind` (empty: none), which runs as the
// snap `snapName` or forwards files to a Flatpak; `who` names it in the reason for none.
BrowserChoice pageFor(const std::optional<std::string>& kind, const std::optional<std::string>& snapName,
                      bool forwardsFiles, const std::string& who) {
  BrowserChoice choice;
  if (!kind) {
    choice.page = PagePlace::RuntimeDirectory;
  } else if (*kind == "snap") {
    if (snapName) {
      choice.page = PagePlace::SnapDirectory;
      choice.snapName = *snapName;
    } else {
      choice.whyNoPage = who + " is a snap whose name is not known";
    }
  } else if (forwardsFiles) {
    choice.page = PagePlace::RuntimeDirectory;
    choice.pageThroughEntryCommand = true;
  } else {
    choice.whyNoPage = who + " is a " + *kind + " that is given no files through its document portal";
  }
  return choice;
}

// The Exec line unquoted into words (see entryCommand); `url` stands for %u and %U. Empty on
// broken quoting, on %f or %F, and on an unknown field code.
std::optional<std::vector<std::string>> execWords(std::string_view line, std::string_view url) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // something, perhaps an empty quoted argument, makes a word
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '"') {
      // Inside double quotes a backslash escapes " ` $ and itself, as in a shell.
      inWord = true;
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') break;
        const bool escape = line[i] == '\\' && i + 1 < line.size() &&
                            std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos;
        if (escape) ++i;
        word += line[i];
      }
      ++i;
    } else if (c == '\'') {
      inWord = true;
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      inWord = true;
      word += line[i + 1];
      i += 2;
    } else if (c == '%') {
      if (i + 1 >= line.size()) return std::nullopt;
      switch (line[i + 1]) {
        case 'u': case 'U': word.append(url); inWord = true; break;
        case '%': word += '%'; inWord = true; break;
        // The icon, the name, the entry's location, and the deprecated codes: nothing.
        case 'i': case 'c': case 'k': case 'd': case 'D': case 'n': case 'N': case 'v': case 'm': break;
        default: return std::nullopt;
      }
      i += 2;
    } else {
      inWord = true;
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return std::nullopt;
  return words;
}

}  // namespace

bool isSnapName(std::string_view name) {
  const std::size_t underscore = name.find('_');
  const std::string_view snap = name.substr(0, underscore);
  if (snap.size() < 2 || snap.size() > 40 || snap.front() == '-' || snap.back() == '-' ||
      snap.find("--") != std::string_view::npos) {
    return false;
  }
  bool letter = false;
  for (const char c : snap) {
    if (!isLowerOrDigit(c) && c != '-') return false;
    letter = letter || (c >= 'a' && c <= 'z');
  }
  if (!letter) return false;
  if (underscore == std::string_view::npos) return true;
  const std::string_view key = name.substr(underscore + 1);
  if (key.empty() || key.size() > 10) return false;
  for (const char c : key) {
    if (!isLowerOrDigit(c)) return false;
  }
  return true;
}

std::optional<std::string> snapNameOfCommand(const std::vector<std::string>& words) {
  const std::size_t i = programIndex(words);
  if (i == words.size()) return std::nullopt;
  const std::string_view program = words[i];
  if (program.rfind("/snap/bin/", 0) == 0) {
    const std::string_view app = program.substr(10);
    if (app.find('/') != std::string_view::npos) return std::nullopt;
    return snapOfApp(app);
  }
  if (std::filesystem::path(words[i]).filename() == "snap") {
    if (i + 1 == words.size() || words[i + 1] != "run") return std::nullopt;
    for (std::size_t j = i + 2; j < words.size(); ++j) {
      if (words[j].rfind('-', 0) != 0) return snapOfApp(words[j]);
    }
    return std::nullopt;
  }
  if (program.rfind("/snap/", 0) == 0) {
    const std::string_view rest = program.substr(6);
    return snapOfApp(rest.substr(0, rest.find('/')));
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> entryCommand(std::string_view commandLine,
                                                     std::string_view url) {
  return execWords(commandLine, url);
}

bool forwardsFilesThroughFlatpak(std::string_view commandLine) {
  // A marker that no Exec line holds, for where the URL goes.
  constexpr std::string_view kUrl = "\x01url\x01";
  const auto words = execWords(commandLine, kUrl);
  if (!words) return false;
  const std::size_t i = programIndex(*words);
  if (i + 1 >= words->size() || std::filesystem::path((*words)[i]).filename() != "flatpak" ||
      (*words)[i + 1] != "run") {
    return false;
  }
  bool forwarding = false;
  for (std::size_t j = i + 2; j < words->size(); ++j) {
    if ((*words)[j] == "--file-forwarding") forwarding = true;
    if (forwarding && j + 2 < words->size() && (*words)[j] == "@@u" && (*words)[j + 1] == kUrl &&
        (*words)[j + 2] == "@@") {
      return true;
    }
  }
  return false;
}

BrowserChoice chooseBrowser(std::string_view browserVariable,
                            const std::function<HttpHandlerEntry()>& httpHandler, bool hasOpener,
                            Opening what) {
  // Checked with an empty URL: only the commands' programs matter here.
  const auto commands = browserCommands(browserVariable, "");
  if (!commands.empty()) {
    BrowserChoice choice;
    if (what == Opening::SignInLink) {
      // Any command may be the one that starts, so the page must suit each of them.
      for (const auto& command : commands) {
        const BrowserChoice forCommand =
            pageFor(commandConfinement(command), snapNameOfCommand(command), false,
                    "the browser in $BROWSER (" + command.front() + ")");
        if (!forCommand.whyNoPage.empty()) {
          choice = forCommand;
          break;
        }
        if (&command == &commands.front()) {
          choice = forCommand;
        } else if (forCommand != choice) {
          choice = BrowserChoice();
          choice.whyNoPage = "the browsers in $BROWSER cannot all read one page directory";
          break;
        }
      }
    }
    choice.source = BrowserSource::Variable;
    return choice;
  }

  const HttpHandlerEntry handler = httpHandler();
  if (handler.entry) {
    BrowserChoice choice;
    if (what == Opening::SignInLink) {
      const BrowserEntry& entry = *handler.entry;
      const auto words = execWords(entry.commandLine, "");
      std::optional<std::string> snapName;
      if (!entry.snapInstanceName.empty()) {
        if (isSnapName(entry.snapInstanceName)) snapName = entry.snapInstanceName;
      } else if (words) {
        snapName = snapNameOfCommand(*words);
      }
      choice = pageFor(confinement(entry), snapName, forwardsFilesThroughFlatpak(entry.commandLine),
                       "the default web browser (" + entry.id + ")");
    }
    choice.source = BrowserSource::HttpHandler;
    return choice;
  }

  BrowserChoice choice;
  choice.source = hasOpener ? BrowserSource::Opener : BrowserSource::Nobody;
  if (what == Opening::SignInLink) {
    choice.whyNoPage = handler.whyNone.empty() ? "no default web browser was found" : handler.whyNone;
  }
  return choice;
}

}  // namespace lumivane::posix
