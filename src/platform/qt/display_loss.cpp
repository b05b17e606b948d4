// See display_loss.h.
#include "platform/qt/display_loss.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "platform/posix/process_info.h"

namespace lumivane::qt {

namespace {

// The beginnings of the warnings; what follows names an error code.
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
std::atomic<std::chrono::milliseconds::rep> holdLimitMs{0};
// Set by the first report on any thread; a later one (the same loss, seen by another
// thread) only waits for the end.
std::atomic<bool> reported{false};
// Main thread only: the callback has begun (it is called once, whichever way it comes).
bool handling = false;

void handleOnMainThread() {
  if (handling) return;
  handling = true;
  (*lostHandler.load())();
}

[[noreturn]] void holdUntilEnded() {
  std::this_thread::sleep_for(std::chrono::milliseconds(holdLimitMs.load()));
  // The main thread never took the request: it is stuck. End without the stop rather than
  // hang with a dead display, but with what must not outlive the process undone.
  if (const auto* beforeEnd = heldEndHandler.load(); beforeEnd != nullptr && *beforeEnd) (*beforeEnd)();
  posix::flushAndExit(1);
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
    // exit. (The stop logs nothing, so no report comes from inside the callback.)
    handleOnMainThread();
    holdUntilEnded();
  }
  if (first) {
    QMetaObject::invokeMethod(
        application.load(), [] { handleOnMainThread(); }, Qt::QueuedConnection);
  }
  holdUntilEnded();
}

}  // namespace

bool isDisplayLoss(QtMsgType type, QStringView message) {
  if (type != QtWarningMsg && type != QtCriticalMsg) return false;
  for (const char* start : kLossMessages) {
    if (message.startsWith(QLatin1String(start))) return true;
  }
  return false;
}

void watchForDisplayLoss(QCoreApplication& app, DisplayLossHandler onLost,
                         std::chrono::milliseconds holdAtMost,
                         std::function<void()> beforeHeldEnd) {
  application.store(&app);
  heldEndHandler.store(new std::function<void()>(std::move(beforeHeldEnd)));
  holdLimitMs.store(holdAtMost.count());
  // Lives as long as the process: the handler may run until its very end.
  lostHandler.store(new DisplayLossHandler(std::move(onLost)));
  // Set before the handler can run: until then a message goes to Qt's default output.
  previousHandler.store(qInstallMessageHandler(nullptr));
  qInstallMessageHandler(handleMessage);
}

}  // namespace lumivane::qt
