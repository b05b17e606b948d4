// The workspace: the desktop's opener and the file viewer, reached through the desktop's
// freedesktop services.
#pragma once

#include <filesystem>
#include <list>
#include <string>
#include <vector>

class QDBusPendingCallWatcher;

namespace lumivane::qt {

// Hands a web address (posix::isWebAddress: the opener would start any handler for any other
// scheme) to the desktop's opener, in the end xdg-open. False when no opener could be started.
bool openWithDesktopOpener(const std::string& url);

// The session's file viewer, with the reveals it has been asked for and not yet answered.
// Main thread only.
class FileViewer {
 public:
  FileViewer() = default;
  FileViewer(const FileViewer&) = delete;
  FileViewer& operator=(const FileViewer&) = delete;
  ~FileViewer();

  // Asks the session's file manager (org.freedesktop.FileManager1 ShowItems) to show the
  // files selected, without waiting for it. When there is no session bus, no such service or
  // it answers with an error, the folders holding the files are opened instead.
  void reveal(const std::vector<std::filesystem::path>& files);

  // Waits until every reveal asked for so far has reached the file manager and been
  // answered (each bounded by its call's timeout), falling back to the folders as above.
  // Called before the process exits, so that a reveal asked for just before quitting is not
  // lost.
  void finishPending();

 private:
  struct Pending {
    QDBusPendingCallWatcher* watcher;
    std::vector<std::filesystem::path> files;
  };
  std::list<Pending> pending_;
};

}  // namespace lumivane::qt
