// A display that never answers at start-up, and the loss of the display later. (A display that
// refuses the connection at start-up is reported by Qt as a fatal message, which the desktop
// platform turns into a message and status 1 where it makes the application.)
//
// At start-up a display may accept the connection and never answer, which would keep Qt
// waiting for ever: DisplayWatchdog ends the process with a message instead.
//
// Later, the connection to the display server may break under the running program. Qt ends
// the process by itself then, right after one warning: on X11 with exit(1), which runs static
// and library destructors while the process reaper and Qt's own threads still run (and
// crashes in them), and on Wayland with _exit(1), which skips everything. Neither stops the
// server, which would be left running, holding its port, for as long as the machine runs.
// That warning is the only notice a program gets. The handler installed here recognises it,
// says on standard error that the display was lost, and calls back instead of letting Qt go
// on to its exit; the callback stops the server and ends the process itself.
#pragma once

#include <chrono>
#include <functional>
#include <span>

#include <QString>
#include <QStringView>
#include <QtGlobal>

class QCoreApplication;

namespace lumivane::qt {

// Ends the process with status 1 and "lumivane: the display could not be used (…): it did
// not answer within N s" unless disarmed within `timeout`. Made on the main thread around the
// application object's construction; uses SIGALRM meanwhile.
class DisplayWatchdog {
 public:
  explicit DisplayWatchdog(std::chrono::seconds timeout);
  ~DisplayWatchdog();
  DisplayWatchdog(const DisplayWatchdog&) = delete;
  DisplayWatchdog& operator=(const DisplayWatchdog&) = delete;

  void disarm();

 private:
  bool disarmed_ = false;
};

// The beginnings of the warnings Qt's X11 and Wayland platforms give just before ending the
// process; what follows names an error code.
std::span<const char* const> displayLossMessages();

// Whether a message Qt logs says that the display connection is broken for good.
bool isDisplayLoss(QtMsgType type, QStringView message);

// Called on the main thread; it must end the process (should it return, the process ends
// with status 1).
using DisplayLossHandler = std::function<void()>;

// Installs the message handler for the rest of the process's life: messages that are no
// display loss go on to the handler installed before it. The first display loss is written
// to standard error as one line, "lumivane: the display was lost (DISPLAY=…,
// WAYLAND_DISPLAY=…): <Qt's message>", and calls `onLost` on the main thread. Reported on
// another thread, the call is posted to the main thread and the reporting thread is held, so
// that Qt does not end the process under the stop: until the main thread has taken the
// request (from then on, for good: the main thread ends the process). Should the main thread
// not take it within `takeAtMost` while it is neither answering a termination request (see
// MainThreadEnding) nor done with one, it is stuck, and the held thread calls `beforeHeldEnd`
// (what must be undone however the process ends; it must be safe on any thread) and ends the
// process with status 1.
void watchForDisplayLoss(QCoreApplication& app, DisplayLossHandler onLost,
                         std::chrono::milliseconds takeAtMost,
                         std::function<void()> beforeHeldEnd = {});

// Marks, for its lifetime, that the main thread is answering a termination request (the
// graceful stop, which may keep it busy for the stop's whole length). A display loss posted
// meanwhile waits for it without counting towards `takeAtMost`: the stop ends the process,
// or, refused, lets the main thread take the loss next.
class MainThreadEnding {
 public:
  MainThreadEnding();
  ~MainThreadEnding();
  MainThreadEnding(const MainThreadEnding&) = delete;
  MainThreadEnding& operator=(const MainThreadEnding&) = delete;
};

}  // namespace lumivane::qt
