// See display_loss.h.
#include "platform/qt/display_loss.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "platform/posix/process_info.h"

namespace lumivane::qt {

// --- The start-up watchdog ----------------------------------------------------------------

namespace {

// Prepared before the alarm is set: the alarm's handler only writes it and calls _exit, both
// safe in a signal handler.
char watchdogMessage[512];
struct sigaction previousAlarm {};

}  // namespace

DisplayWatchdog::DisplayWatchdog(std::chrono::seconds timeout) {
  std::snprintf(watchdogMessage, sizeof watchdogMessage,
                "lumivane: the display could not be used (%s): it did not answer within %lld s\n",
                posix::displayNames().c_str(), static_cast<long long>(timeout.count()));
  struct sigaction action {};
  action.sa_handler = [](int) {
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, watchdogMessage, std::strlen(watchdogMessage));
    ::_exit(1);
  };
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, &previousAlarm);
  ::alarm(static_cast<unsigned>(timeout.count()));
}

DisplayWatchdog::~DisplayWatchdog() { disarm(); }

void DisplayWatchdog::disarm() {
  if (disarmed_) return;
  disarmed_ = true;
  ::alarm(0);
  ::sigaction(SIGALRM, &previousAlarm, nullptr);
}

// --- The display-loss handler -------------------------------------------------------------

namespace {

constexpr const char* kLossMessages[] = {
    "The X11 connection broke",
    "The Wayland connection broke",
    "The Wayland connection experienced a fatal error",
};

// Written once on the main thread, read by whichever thread logs. Qt's display threads
// exist before the handler is installed, and Qt's own atomics that publish the handler are
// not visible to the thread sanitizer: these are atomics of their own.
std::atomic<QtMessageHandler> previousHandler{nullptr};
std::atomic<QCoreApplication*> application{nullptr};
std::atomic<DisplayLossHandler*> lostHandler{nullptr};
std::atomic<std::function<void()>*> heldEndHandler{nullptr};
std::atomic<std::chrono::milliseconds::rep> takeLimitMs{0};
// Set by the first report on any thread; a later one (the same loss, seen by another
// thread) only waits for the end.
std::atomic<bool> reported{false};

// What a held thread waits on: the main thread taking the request, or answering a
// termination request meanwhile.
std::mutex mainThreadMutex;
std::condition_variable mainThreadChanged;
bool taken = false;         // guarded by mainThreadMutex
int endingAnswers = 0;      // guarded by mainThreadMutex: MainThreadEnding scopes open

void handleOnMainThread() {
  {
    std::lock_guard lock(mainThreadMutex);
    if (taken) return;  // the callback is called once, whichever way it comes
    taken = true;
  }
  mainThreadChanged.notify_all();
  (*lostHandler.load())();
}

// Holds a thread other than the main one until the process ends: Qt, once this returns,
// would end the process under the stop.
[[noreturn]] void holdUntilEnded() {
  const std::chrono::milliseconds limit(takeLimitMs.load());
  std::unique_lock lock(mainThreadMutex);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!taken) {
    if (endingAnswers > 0) {
      // The main thread is in the graceful stop; it is not stuck. Its limit starts again
      // should the stop be refused.
      mainThreadChanged.wait(lock);
      deadline = std::chrono::steady_clock::now() + limit;
      continue;
    }
    if (mainThreadChanged.wait_until(lock, deadline) == std::cv_status::timeout && !taken &&
        endingAnswers == 0) {
      // The main thread never took the request: it is stuck. End without the stop rather
      // than hang with a dead display, but with what must not outlive the process undone.
      lock.unlock();
      if (const auto* beforeEnd = heldEndHandler.load(); beforeEnd != nullptr && *beforeEnd) {
        (*beforeEnd)();
      }
      posix::flushAndExit(1);
    }
  }
  // Taken: the main thread ends the process.
  for (;;) mainThreadChanged.wait(lock);
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!isDisplayLoss(type, message) || lostHandler.load() == nullptr) {
    if (const QtMessageHandler previous = previousHandler.load()) previous(type, context, message);
    return;
  }
  const bool first = !reported.exchange(true);
  if (first) {
    std::fprintf(stderr, "lumivane: the display was lost (%s): %s\n", posix::displayNames().c_str(),
                 message.toLocal8Bit().constData());
    std::fflush(stderr);
  }
  if (QThread::currentThread() == application.load()->thread()) {
    // Whichever thread reported first, the main thread, once here, never returns to Qt's
    // exit. (The stop logs nothing, so no report comes from inside the callback.) The
    // callback ends the process; should it return, or have run already, this ends it.
    handleOnMainThread();
    posix::flushAndExit(1);
  }
  if (first) {
    QMetaObject::invokeMethod(
        application.load(), [] { handleOnMainThread(); }, Qt::QueuedConnection);
  }
  holdUntilEnded();
}

}  // namespace

std::span<const char* const> displayLossMessages() { return kLossMessages; }

bool isDisplayLoss(QtMsgType type, QStringView message) {
  if (type != QtWarningMsg && type != QtCriticalMsg) return false;
  for (const char* start : kLossMessages) {
    if (message.startsWith(QLatin1String(start))) return true;
  }
  return false;
}

void watchForDisplayLoss(QCoreApplication& app, DisplayLossHandler onLost,
                         std::chrono::milliseconds takeAtMost,
                         std::function<void()> beforeHeldEnd) {
  application.store(&app);
  heldEndHandler.store(new std::function<void()>(std::move(beforeHeldEnd)));
  takeLimitMs.store(takeAtMost.count());
  // Lives as long as the process: the handler may run until its very end.
  lostHandler.store(new DisplayLossHandler(std::move(onLost)));
  // Set before the handler can run: until then a message goes to Qt's default output.
  previousHandler.store(qInstallMessageHandler(nullptr));
  qInstallMessageHandler(handleMessage);
}

MainThreadEnding::MainThreadEnding() {
  std::lock_guard lock(mainThreadMutex);
  ++endingAnswers;
}

MainThreadEnding::~MainThreadEnding() {
  {
    std::lock_guard lock(mainThreadMutex);
    --endingAnswers;
  }
  mainThreadChanged.notify_all();
}

}  // namespace lumivane::qt
