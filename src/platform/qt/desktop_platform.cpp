// The platform on a Linux desktop. Qt supplies the application object and its event loop
// (which is the main queue), the tray, alerts, HTTP and the session bus; the POSIX helpers
// supply child processes, files, the termination signals and the instance lock.
//
// The application has no window: it lives in the tray, so closing its last alert must not
// quit it. Termination requests from the menu, from SIGTERM/SIGINT/SIGHUP and from the end
// of the desktop session all go through `terminate`, which asks the delegate and, on `Now`,
// ends the process with _exit: other threads (the process reaper, Qt's own) are still
// running, and static and Qt destructors must not race them. A display connection that
// breaks is a termination request too, one that ends the process with status 1. Every way
// the process ends removes the sign-in link's private pages first.
#include "platform/qt/desktop_platform.h"


#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include "platform/app_identity.h"
#include "platform/posix/process_info.h"
#include "platform/qt/alert_dialog.h"
#include "platform/qt/default_browser.h"
#include "platform/qt/display_loss.h"
#include "platform/qt/event_loop_platform.h"
#include "platform/qt/no_tray_window.h"
#include "platform/qt/tray/tray_status_item.h"
#include "platform/qt/workspace.h"


namespace lumivane {

namespace {

class DesktopPlatform final : public qt::EventLoopPlatform {
 public:
  DesktopPlatform(int& argc, char** argv, const std::string& plugin,
                  RunningInstanceRequest request)
      : EventLoopPlatform([&] { return makeApplication(argc, argv, plugin); }, request) {
#if QT_CONFIG(sessionmanager)
    // The desktop session is ending: the session manager asks us to save; we have nothing to
    // save but the server to stop.
    QObject::connect(static_cast<QGuiApplication*>(application()),
                     &QGuiApplication::commitDataRequest, application(),
                     [this](QSessionManager&) { terminate(); });
#endif
    // Qt would end the process by itself, leaving the server running. Nothing can be shown
    // any more, so there is no alert: the server gets its graceful stop and the reason goes
    // to standard error. Should the main thread be stuck, the thread that saw the loss ends
    // the process, removing the sign-in link's private pages first.
    qt::watchForDisplayLoss(
        *application(), [this] { terminateWithStatus(1); }, kDisplayLossTakeLimit,
        [this] { secretLinks().removePagesFromAnyThread(); });
  }

  // --- Application ---

  void terminate() override {
    // A display loss seen on another thread meanwhile waits for this answer (the graceful
    // stop) rather than take the main thread for stuck.
    qt::MainThreadEnding ending;
    EventLoopPlatform::terminate();
  }

  bool setActivationPolicy(ActivationPolicy /*policy*/) override {
    // An accessory never opens a window here, so there is no taskbar entry to hide.
    return true;
  }

  int run() override {
    // A later instance ends here, before launching, the same way the first one ends.
    switch (claimInstance()) {
      case qt::InstanceRole::HandedOff:
      case qt::InstanceRole::AlreadyRunning:
        endProcessWith(0);
      case qt::InstanceRole::Unreachable:
        std::fprintf(stderr, "lumivane: another instance is running but did not answer\n");
        endProcessWith(1);
      case qt::InstanceRole::Primary:
        break;
    }
    return runEventLoop();
  }

  void activateIgnoringOtherApps() override {
    // Nothing to bring forward: each alert raises itself, and the no-tray window is raised
    // when the application is opened again.
  }

  // --- Status bar ---

  std::unique_ptr<StatusItem> statusItemWithLength(double /*length*/) override {
    // A tray icon is always square; the length has nothing to set.
    if (!noTrayWindow_) noTrayWindow_ = std::make_unique<qt::NoTrayWindow>([this] { terminate(); });
    return std::make_unique<qt::TrayStatusItem>(QDBusConnection::sessionBus(), *noTrayWindow_,
                                                qt::kNoTrayGrace);
  }

  std::optional<Image> imageWithContentsOfURL(const std::filesystem::path& path) override {
    if (!qt::FileImage::load(path)) return std::nullopt;
    return Image(path);
  }

  // --- Alerts ---

  int runModal(const Alert& alert) override { return qt::runAlert(alert); }

  // --- Workspace ---

  qt::HttpHandler findHttpHandler() override { return qt::defaultHttpHandler(); }
  bool hasOpener() const override { return true; }
  bool openWithOpener(const std::string& url) override { return qt::openWithDesktopOpener(url); }

  void activateFileViewerSelectingURLs(const std::vector<std::filesystem::path>& urls) override {
    fileViewer_.reveal(urls);
  }

 private:
  static std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv,
                                                           const std::string& plugin) {
    // A display that looked usable may still refuse us (an X server that rejects the
    // connection, a compositor that went away). Qt then reports a fatal message and aborts,
    // which would leave a core dump for what is a problem of the session. Its message is kept
    // and the process ends with status 1 instead.
    previousMessageHandler = qInstallMessageHandler(failWithoutDisplay);
    // One that accepts the connection and never answers would keep Qt waiting for ever.
    qt::DisplayWatchdog watchdog(kDisplayTimeout);
    std::unique_ptr<QApplication> app;
    if (plugin.empty()) {
      app = std::make_unique<QApplication>(argc, argv);
    } else {
      // The plugin is asked for on the command line Qt reads, not in the environment, which
      // the server inherits.
      static std::vector<std::string> words;
      static std::vector<char*> arguments;
      static int count = 0;
      for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
      words.emplace_back("-platform");
      words.push_back(plugin);
      for (std::string& word : words) arguments.push_back(word.data());
      arguments.push_back(nullptr);
      count = static_cast<int>(words.size());
      app = std::make_unique<QApplication>(count, arguments.data());
    }
    watchdog.disarm();
    qInstallMessageHandler(previousMessageHandler);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    // The window that stands in for a missing tray may close; the application goes on until
    // it is asked to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
  }

  static void failWithoutDisplay(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
    if (type != QtFatalMsg) {
      if (previousMessageHandler) previousMessageHandler(type, context, message);
      return;
    }
    std::fprintf(stderr, "%s\nlumivane: the display could not be used (%s)\n",
                 message.toLocal8Bit().constData(), posix::displayNames().c_str());
    posix::flushAndExit(1);
  }

  static inline QtMessageHandler previousMessageHandler = nullptr;

  // How long the main thread may take to take a display loss reported on another thread,
  // outside the graceful stop (which it may be in the middle of; that does not count): longer
  // than anything else it waits for, the longest being the single instance's hand-off (10 s).
  static constexpr std::chrono::seconds kDisplayLossTakeLimit{15};

  void reopening() override {
    // On a desktop without a tray the window is the application: opening it again brings
    // the window forward, as well as the main page.
    if (noTrayWindow_ && noTrayWindow_->isVisible()) noTrayWindow_->present();
  }

  // The status item's stand-in where no tray host is; made with the status item.
  std::unique_ptr<qt::NoTrayWindow> noTrayWindow_;
  qt::FileViewer fileViewer_;

  [[noreturn]] void endProcess(int status) override { endProcessWith(status); }

  // Ends the process at once with `status`, once the file manager has had every reveal
  // asked for and the sign-in link's pages are gone.
  [[noreturn]] void endProcessWith(int status) {
    secretLinks().removeAll();
    fileViewer_.finishPending();
    posix::flushAndExit(status);
  }
};

}  // namespace

std::unique_ptr<Platform> makeDesktopPlatform(int& argc, char** argv, const std::string& plugin,
                                              RunningInstanceRequest request) {
  return std::make_unique<DesktopPlatform>(argc, argv, plugin, request);
}

}  // namespace lumivane
