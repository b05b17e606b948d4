// See workspace.h.
#include "platform/qt/workspace.h"

#include <set>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "platform/qt/bus_names.h"

namespace lumivane::qt {

namespace {

// Long enough for a file manager that D-Bus starts on demand.
constexpr int kShowItemsTimeoutMs = 10000;

// Qt's desktop services, which add what the session needs (a portal inside a sandbox, an
// activation token under Wayland); on a display plugin without them (offscreen, minimal),
// xdg-open directly.
bool open(const QUrl& url) {
  if (QDesktopServices::openUrl(url)) return true;
  return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

void openFolders(const std::vector<std::filesystem::path>& files) {
  std::set<std::filesystem::path> folders;
  for (const auto& file : files) folders.insert(file.parent_path());
  for (const auto& folder : folders) open(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

}  // namespace

FileViewer::~FileViewer() {
  // Answers that come after this are nobody's business.
  for (Pending& reveal : pending_) {
    reveal.watcher->disconnect();
    reveal.watcher->deleteLater();
  }
}

bool openWithDesktopOpener(const std::string& url) {
  return open(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void FileViewer::reveal(const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openFolders(files);
    return;
  }
  QStringList uris;
  for (const auto& file : files) {
    uris << QUrl::fromLocalFile(QString::fromStdString(file.string()))
                .toString(QUrl::FullyEncoded);
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(bus::kFileManagerService), QString::fromLatin1(bus::kFileManagerPath),
      QString::fromLatin1(bus::kFileManagerInterface), QStringLiteral("ShowItems"));
  call << uris << QString();  // no start-up notification id
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs), QCoreApplication::instance());
  const auto entry = pending_.insert(pending_.end(), Pending{watcher, files});
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [this, watcher, entry](QDBusPendingCallWatcher*) {
                     if (watcher->isError()) openFolders(entry->files);
                     pending_.erase(entry);
                     watcher->deleteLater();
                   });
}

void FileViewer::finishPending() {
  while (!pending_.empty()) {
    Pending reveal = std::move(pending_.front());
    pending_.pop_front();
    reveal.watcher->disconnect();
    reveal.watcher->waitForFinished();
    if (reveal.watcher->isError()) openFolders(reveal.files);
  }
}

}  // namespace lumivane::qt
