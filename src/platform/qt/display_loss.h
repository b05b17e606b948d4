// The connection to the display server breaking under a running program. Qt ends the process
// by itself then, right after one warning: on X11 with exit(1), which runs static and library
// destructors while the process reaper and Qt's own threads still run (and crashes in them),
// and on Wayland with _exit(1), which skips everything. Neither stops the server, which would
// be left running, holding its port, for as long as the machine runs.
//
// That warning is the only notice a program gets. The handler installed here recognises it,
// says on standard error that the display was lost, and calls back instead of letting Qt go
// on to its exit; the callback stops the server and ends the process itself.
#pragma once

#include <chrono>
#include <functional>

#include <QString>
#include <QStringView>
#include <QtGlobal>

class QCoreApplication;

namespace lumivane::qt {

// Whether a message Qt logs says that the display connection is broken for good: the warning
// its X11 and Wayland platforms give just before ending the process.
bool isDisplayLoss(QtMsgType type, QStringView message);

// Called on the main thread; it must end the process (should it return, the process ends
// when the hold below runs out).
using DisplayLossHandler = std::function<void()>;

// Installs the message handler for the rest of the process's life: messages that are no
// display loss go on to the handler installed before it. The first display loss is written
// to standard error as one line, "lumivane: the display was lost (DISPLAY=…,
// WAYLAND_DISPLAY=…): <Qt's message>", and calls `onLost` on the main thread. Reported on another thread, the call is posted to the main
// thread and the reporting thread is held there, so that Qt does not end the process under
// the stop; should the main thread not end it within `holdAtMost`, that thread calls
// `beforeHeldEnd` (what must be undone however the process ends; it must be safe on any
// thread) and ends it with status 1.
void watchForDisplayLoss(QCoreApplication& app, DisplayLossHandler onLost,
                         std::chrono::milliseconds holdAtMost,
                         std::function<void()> beforeHeldEnd = {});

}  // namespace lumivane::qt
