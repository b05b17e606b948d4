// What the desktop and the terminal platforms have in common: a Qt event loop as the main
// queue, the termination signals read on it, wall-clock time, POSIX child processes and
// files, the HTTP client, the single instance, the browser choice with the sign-in link's
// private pages, and the launch sequence. Each front end adds its status item, alerts, the
// browsers it can reach, the file viewer and the way the process ends.
#pragma once

#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/platform.h"
#include "platform/posix/browser_choice.h"
#include "platform/posix/termination_signals.h"
#include "platform/qt/http_client.h"
#include "platform/qt/secret_links.h"
#include "platform/qt/single_instance.h"

namespace lumivane::qt {

class EventLoopPlatform : public Platform {
 public:
  ~EventLoopPlatform() override;

  void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }

  // Asks the delegate (once at a time: a request while it answers is the same request) and,
  // on `Now`, ends the process.
  void terminate() override;

  // A termination that cannot be refused, for when the session itself is gone: asks the
  // delegate as `terminate` does, so that the server gets its graceful stop, and then ends
  // the process with `status` whatever the reply. Call on the main thread.
  [[noreturn]] void terminateWithStatus(int status);

  void async(std::function<void()> work) override;
  void asyncAfter(Duration delay, std::function<void()> work) override;

  TimePoint now() override;
  MonotonicTime monotonicNow() override;
  void sleepFor(Duration duration) override;

  LaunchResult launch(ProcessDescription description) override;
  Environment environment() override;

  std::vector<PortListener> loopbackListeners(std::uint16_t port) override;
  std::uint32_t userID() override;
  std::optional<std::string> userName(std::uint32_t uid) override;

  std::filesystem::path resourceURL() override;
  std::filesystem::path executableURL() override;
  FileManager& defaultManager() override;

  void get(const std::string& url, Duration timeout, HttpCompletion completion) override;

  // Both go to the browser that posix::chooseBrowser picks, the same for either.
  bool openURL(const std::string& url) override;
  bool openSecretURL(const std::string& url) override;

 protected:
  // The termination signals are installed before `makeApplication` runs, so that every
  // thread Qt starts inherits their unblocked mask.
  // `request` is what `claimInstance` asks of an instance already running.
  EventLoopPlatform(const std::function<std::unique_ptr<QCoreApplication>()>& makeApplication,
                    RunningInstanceRequest request);

  // Claims the single instance; a later instance's request to open again reaches the
  // delegate once launching has finished.
  InstanceRole claimInstance();
  // Queues the launch (the delegate's `applicationDidFinishLaunching`) and runs the loop.
  int runEventLoop();

  // Ends the process at once with `status` once termination is agreed (0 on a request that
  // was answered `Now`). Other threads (the process reaper, Qt's own) are still running: no
  // static or Qt destructor may race them.
  [[noreturn]] virtual void endProcess(int status) = 0;

  QCoreApplication* application() const { return app_.get(); }

  // The sign-in links' private pages. Every way the process ends removes them first (the
  // front ends' `endProcess`).
  SecretLinks& secretLinks() { return *secretLinks_; }
  // The value of XDG_RUNTIME_DIR, if set.
  std::optional<std::string> runtimeDirectory();

  // The browsers a front end can reach besides $BROWSER, which every one can: the desktop's
  // default http handler (none by default) and the desktop's opener (none by default).
  virtual HttpHandler findHttpHandler() { return {}; }
  virtual bool hasOpener() const { return false; }
  // Hands a web address to the opener; false when it could not be started.
  virtual bool openWithOpener(const std::string& /*url*/) { return false; }
  // Every web address, before it goes to a browser (the terminal shows it).
  virtual void showWebAddress(const std::string& /*url*/) {}

  // The user started the application again; runs before the delegate hears of it.
  virtual void reopening() {}

 private:
  void deliverReopen();
  // Opens a web address (anything else is refused, false) as `what`.
  bool openWebAddress(const std::string& url, posix::Opening what);
  // The delegate's reply; `Now` without a delegate.
  TerminateReply askDelegate();

  posix::TerminationSignals& signals_;
  std::unique_ptr<QCoreApplication> app_;
  std::unique_ptr<QSocketNotifier> signalNotifier_;
  std::unique_ptr<HttpClient> http_;
  const RunningInstanceRequest instanceRequest_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<FileManager> fileManager_;
  std::unique_ptr<SecretLinks> secretLinks_;
  ApplicationDelegate* delegate_ = nullptr;
  bool answeringTermination_ = false;
  bool launched_ = false;
  bool reopenPending_ = false;
};

}  // namespace lumivane::qt
