#include "platform/qt/event_loop_platform.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include <QMetaObject>
#include <QTimer>

#include "platform/posix/files.h"
#include "platform/posix/port_listeners.h"
#include "platform/posix/process.h"
#include "platform/posix/process_info.h"
#include "platform/posix/unix_basics.h"
#include "platform/posix/web_address.h"

namespace lumivane::qt {

EventLoopPlatform::EventLoopPlatform(
    const std::function<std::unique_ptr<QCoreApplication>()>& makeApplication,
    RunningInstanceRequest request)
    : signals_(posix::TerminationSignals::install()),
      app_(makeApplication()),
      instanceRequest_(request) {
  // Without the pipe the signals' handlers stop the server themselves (and said so).
  if (signals_.readDescriptor() >= 0) {
    signalNotifier_ =
        std::make_unique<QSocketNotifier>(signals_.readDescriptor(), QSocketNotifier::Read);
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, app_.get(), [this] {
      for ([[maybe_unused]] int signal : signals_.drain()) terminate();
    });
  }
  // Whoever makes the event loop quit, the server is stopped first.
  QObject::connect(app_.get(), &QCoreApplication::aboutToQuit, app_.get(), [this] { terminate(); });
  http_ = std::make_unique<HttpClient>();
  secretLinks_ = std::make_unique<SecretLinks>();
}

EventLoopPlatform::~EventLoopPlatform() {
  // Qt objects go before the application object.
  secretLinks_.reset();
  http_.reset();
  instance_.reset();
  signalNotifier_.reset();
}

void EventLoopPlatform::terminate() {
  if (answeringTermination_) return;
  // `Later` would need a reply call to come back; nothing here asks for it, so it is
  // treated as `Cancel`.
  if (askDelegate() == TerminateReply::Now) endProcess(0);
}

void EventLoopPlatform::terminateWithStatus(int status) {
  // The delegate's answer (the graceful stop) runs no events, so no other request is being
  // answered when this comes from the event loop.
  askDelegate();
  endProcess(status);
  // endProcess is [[noreturn]]; the compiler does not carry that through the virtual call.
  std::abort();
}

TerminateReply EventLoopPlatform::askDelegate() {
  if (!delegate_) return TerminateReply::Now;
  answeringTermination_ = true;
  const TerminateReply reply = delegate_->applicationShouldTerminate();
  answeringTermination_ = false;
  return reply;
}

InstanceRole EventLoopPlatform::claimInstance() {
  instance_ = std::make_unique<SingleInstance>([this] { deliverReopen(); });
  return instance_->claim(instanceRequest_);
}

int EventLoopPlatform::runEventLoop() {
  QMetaObject::invokeMethod(
      app_.get(),
      [this] {
        if (delegate_) delegate_->applicationDidFinishLaunching();
        launched_ = true;
        if (reopenPending_) {
          reopenPending_ = false;
          deliverReopen();
        }
      },
      Qt::QueuedConnection);
  return app_->exec();
}

void EventLoopPlatform::deliverReopen() {
  // A request that arrives before launching has finished waits for it.
  if (!launched_) {
    reopenPending_ = true;
    return;
  }
  reopening();
  if (delegate_) delegate_->applicationShouldHandleReopen(false);
}

// --- Main queue ---

void EventLoopPlatform::async(std::function<void()> work) {
  // Posted events keep their order, and posting is safe from any thread.
  QMetaObject::invokeMethod(app_.get(), std::move(work), Qt::QueuedConnection);
}

void EventLoopPlatform::asyncAfter(Duration delay, std::function<void()> work) {
  // Rounded up, so that work never runs before its delay has passed.
  const auto ms = std::max<std::chrono::milliseconds::rep>(
      0, std::chrono::ceil<std::chrono::milliseconds>(delay).count());
  QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, app_.get(), std::move(work));
}

// --- Time ---

TimePoint EventLoopPlatform::now() { return WallClock::now(); }

MonotonicTime EventLoopPlatform::monotonicNow() { return MonotonicClock::now(); }

void EventLoopPlatform::sleepFor(Duration duration) { std::this_thread::sleep_for(duration); }

// --- Processes ---

LaunchResult EventLoopPlatform::launch(ProcessDescription description) {
  return posix::spawnProcess(std::move(description));
}

Environment EventLoopPlatform::environment() { return posix::processEnvironment(); }

std::optional<std::string> EventLoopPlatform::runtimeDirectory() {
  const Environment variables = environment();
  const auto found = variables.find("XDG_RUNTIME_DIR");
  if (found == variables.end()) return std::nullopt;
  return found->second;
}

// --- Browsers ---

bool EventLoopPlatform::openURL(const std::string& url) {
  return openWebAddress(url, posix::Opening::Page);
}

bool EventLoopPlatform::openSecretURL(const std::string& url) {
  return openWebAddress(url, posix::Opening::SignInLink);
}

bool EventLoopPlatform::openWebAddress(const std::string& url, posix::Opening what) {
  // The opener and the http handler start whatever is registered for a scheme.
  if (!posix::isWebAddress(url)) return false;
  showWebAddress(url);
  const Environment variables = environment();
  const auto browser = variables.find("BROWSER");
  const std::string browserVariable = browser != variables.end() ? browser->second : "";
  HttpHandler handler;
  const posix::BrowserChoice choice = posix::chooseBrowser(
      browserVariable,
      [&] {
        handler = findHttpHandler();
        return handler.description;
      },
      hasOpener(), what);

  StartBrowser start;
  switch (choice.source) {
    case posix::BrowserSource::Variable:
      start = [&browserVariable](const std::string& address) {
        return startBrowserCommands(browserVariable, address);
      };
      break;
    case posix::BrowserSource::HttpHandler:
      start = handler.start;
      break;
    case posix::BrowserSource::Opener:
      start = [this](const std::string& address) { return openWithOpener(address); };
      break;
    case posix::BrowserSource::Nobody:
      // The front end has shown the address; there is no browser to give it to.
      return true;
  }
  if (what == posix::Opening::Page) return start(url);
  StartBrowser startPage = start;
  if (choice.pageThroughEntryCommand) {
    startPage = [commandLine = handler.description.entry->commandLine](const std::string& page) {
      return startEntryCommand(commandLine, page);
    };
  }
  return secretLinks().open(url, choice, runtimeDirectory(), startPage, start);
}

// --- Users and ports ---

std::vector<PortListener> EventLoopPlatform::loopbackListeners(std::uint16_t port) {
  return posix::loopbackListeners(port);
}

std::uint32_t EventLoopPlatform::userID() { return ::getuid(); }

std::optional<std::string> EventLoopPlatform::userName(std::uint32_t uid) {
  return posix::userName(uid);
}

// --- Files ---

std::filesystem::path EventLoopPlatform::resourceURL() { return posix::bundleResourceDirectory(); }

std::filesystem::path EventLoopPlatform::executableURL() { return posix::executablePath(); }

FileManager& EventLoopPlatform::defaultManager() {
  if (!fileManager_) fileManager_ = posix::makeFileManager(environment());
  return *fileManager_;
}

// --- HTTP ---

void EventLoopPlatform::get(const std::string& url, Duration timeout, HttpCompletion completion) {
  http_->get(url, timeout, std::move(completion));
}

}  // namespace lumivane::qt
