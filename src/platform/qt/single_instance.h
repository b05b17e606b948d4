// One running instance per user session. The first instance owns the session-bus name
// io.lumivane.Launcher and serves Reopen() at /io/lumivane/Launcher; a later one calls Reopen
// on it (or, asking nothing, only makes sure that it answers) and ends. Without a session bus
// the same is done with a lock file and a local socket in $XDG_RUNTIME_DIR (or /tmp, named
// after the user id). Both die with the first instance, however it ends, so the next start
// after a crash becomes the first instance at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "platform/platform.h"
#include "platform/posix/instance_lock.h"
#include "platform/posix/unix_basics.h"

class QSocketNotifier;

namespace lumivane::qt {

enum class InstanceRole {
  Primary,    // this process is the one instance; reopen requests will reach it
  HandedOff,  // another instance runs and has been asked to reopen
  AlreadyRunning,  // another instance runs and answers; it was asked nothing
  Unreachable,  // another instance holds the name but did not take the request or answer
};

class SingleInstance final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.lumivane.Launcher")

 public:
  // `onReopen` runs on the main thread, from the event loop, for every request that reaches
  // the first instance.
  explicit SingleInstance(std::function<void()> onReopen);
  ~SingleInstance() override;

  // Decides the role; call once, on the main thread, before the event loop runs. Where
  // another instance runs, it is sent `request`: Reopen, or Nothing, which only checks that
  // it answers. Blocks for at most a few seconds while another instance is asked.
  InstanceRole claim(RunningInstanceRequest request = RunningInstanceRequest::Reopen);

 public Q_SLOTS:
  // The D-Bus method. Answers at once and hands the request to the event loop, so that the
  // caller is not kept waiting for what the request sets off.
  void Reopen();

 private:
  InstanceRole claimOnBus(RunningInstanceRequest request);
  InstanceRole claimWithLock(RunningInstanceRequest request);
  void listen(const QString& socketPath);
  // Takes every waiting connection; each is read for requests until its caller closes it.
  void acceptCallers();

  std::function<void()> onReopen_;
  std::optional<posix::InstanceLock> lock_;
  // The bus-less way's listening socket, and its watch; the notifier goes first.
  std::unique_ptr<posix::Descriptor> listener_;
  std::unique_ptr<QSocketNotifier> listening_;
};

}  // namespace lumivane::qt
