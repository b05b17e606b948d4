// "Start at Login": an entry in the user's autostart folder that the desktop session runs at
// login, starting Lumivane with --no-browser. The file is the switch's whole state: the menu
// shows it checked while the file is there, whoever put it there, and the switch writes or
// removes it.
#include "menubar/autostart_entry.h"
#include "shell/launcher.h"

namespace lumivane {

namespace {

// The installed desktop entry is a few hundred bytes; a larger one is not ours.
constexpr std::size_t kDesktopEntryMaxBytes = 64 * 1024;

// Permissions of the written entry: the user's, readable by all as desktop entries are.
constexpr unsigned kEntryPermissions = 0644;

}  // namespace

std::optional<std::filesystem::path> Launcher::autostartEntry() {
  const std::vector<std::filesystem::path> found =
      fm.urlsForDirectory(SearchPathDirectory::Autostart, SearchPathDomain::User);
  if (found.empty()) return std::nullopt;
  return found.front() / kDesktopEntryName;
}

bool Launcher::startsAtLogin() {
  // A directory in the entry's place starts nothing: it is no entry.
  const std::optional<std::filesystem::path> entry = autostartEntry();
  return entry && fm.fileExistsAtPath(*entry) && !fm.directoryExistsAtPath(*entry);
}

std::optional<std::string> Launcher::installedDesktopEntry() {
  // This Lumivane's entry lies in the applications folder of the data directory that holds
  // its resources (share/applications beside share/lumivane), and that folder is one the
  // desktop reads. An entry found elsewhere belongs to another installation; a bundle run
  // from the build tree has none.
  const std::filesystem::path own =
      ((resources / "..").lexically_normal() / "applications" / kDesktopEntryName).lexically_normal();
  for (const SearchPathDomain domain : {SearchPathDomain::User, SearchPathDomain::Local}) {
    for (const std::filesystem::path& folder : fm.urlsForDirectory(SearchPathDirectory::Applications, domain)) {
      if ((folder / kDesktopEntryName).lexically_normal() == own) {
        return fm.contentsOfFile(own, kDesktopEntryMaxBytes);
      }
    }
  }
  return std::nullopt;
}

void Launcher::toggleStartAtLogin() {
  const bool on = startsAtLogin();
  const std::optional<std::filesystem::path> entry = autostartEntry();
  const std::filesystem::path executable = platform.executableURL();
  std::optional<FileError> error;
  if (!entry) {
    error = FileError{{}, "no home folder is known"};
  } else if (on) {
    error = fm.removeItemAtPath(*entry);
  } else if (!executable.is_absolute()) {
    // An entry that named no program would start nothing at login.
    error = FileError{{}, "the path of Lumivane's own program is not known"};
  } else {
    error = fm.replaceFileAtPath(*entry, autostartEntryText(installedDesktopEntry(), executable),
                                 kEntryPermissions);
  }
  if (!error) return;
  Alert alert;
  alert.messageText = on ? "Lumivane couldn't turn off Start at Login" : "Lumivane couldn't turn on Start at Login";
  alert.informativeText = std::string(on ? "The autostart entry could not be removed.\n"
                                         : "The autostart entry could not be written.\n") +
                          (error->path.empty() ? std::string() : error->path.string() + ": ") + error->reason;
  runAlert(alert);
}

}  // namespace lumivane
