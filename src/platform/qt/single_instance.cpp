// See single_instance.h.
#include "platform/qt/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "platform/app_identity.h"
#include "platform/posix/local_socket.h"
#include "platform/posix/private_directory.h"
#include "platform/qt/bus_names.h"

namespace lumivane::qt {

namespace {

const QString kServiceName = QString::fromLatin1(kApplicationId);
const QString kObjectPath = QStringLiteral("/io/lumivane/Launcher");
// The interface carries the application's id, as its bus name does.
const QString kInterfaceName = QString::fromLatin1(kApplicationId);
constexpr std::string_view kReopenLine = "reopen\n";

// How long a later instance waits for the first one to take its request. The first answers
// from its event loop, which a graceful stop of the server may hold for about six seconds.
constexpr int kHandOffTimeoutMs = 10000;
// How many times a later instance tries again when the first one ended between the two steps.
constexpr int kClaimAttempts = 3;
// Without a bus: how long to keep trying to reach a first instance that holds the lock but is
// not listening yet, and the pause between tries.
constexpr auto kLockedSocketWait = std::chrono::seconds(3);
constexpr auto kLockedSocketRetry = std::chrono::milliseconds(50);

struct RuntimePaths {
  QString lock;
  QString socket;
};

// In the session's runtime directory, or else in a directory of the user's own under /tmp:
// names right in /tmp could be taken first by another user, who would then hold the guard or
// receive the requests to reopen. Empty, after a line on standard error, when that directory
// cannot be trusted.
std::optional<RuntimePaths> runtimePaths() {
  QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (dir.isEmpty()) {
    const posix::PrivateDirectory own = posix::openPrivateDirectory(
        QStringLiteral("/tmp/lumivane-%1").arg(::getuid()).toStdString());
    if (!own.descriptor) {
      std::fprintf(stderr, "lumivane: %s; running without the single-instance guard\n",
                   own.problem.c_str());
      return std::nullopt;
    }
    dir = QString::fromStdString(own.path.string());
  }
  return RuntimePaths{dir + QStringLiteral("/lumivane.lock"),
                      dir + QStringLiteral("/lumivane.sock")};
}

// Whether a failed Reopen call means that the first instance has ended in the meantime (and
// the name may be taken now), rather than that it is there but did not answer in time.
bool ownerIsGone(QDBusConnection& bus, const QDBusMessage& answer) {
  const QString name = answer.errorName();
  if (name == QDBusError::errorString(QDBusError::ServiceUnknown) ||
      name == QLatin1String(bus::kNameHasNoOwnerError)) {
    return true;
  }
  // No reply: either the owner left without answering or it is too busy to answer.
  return name == QDBusError::errorString(QDBusError::NoReply) &&
         !bus.interface()->isServiceRegistered(kServiceName).value();
}

// Sends the request on the bus-less way's socket; Nothing is a connection closed at once,
// which the first instance takes and drops.
bool sendOnSocket(const QString& socketPath, RunningInstanceRequest request) {
  const std::string_view message =
      request == RunningInstanceRequest::Reopen ? kReopenLine : std::string_view();
  return posix::sendLocally(socketPath.toStdString(), message, std::chrono::seconds(1));
}

// The call that carries the request on the bus: Reopen, or for Nothing the bus's own Ping,
// which the owner's connection answers without bothering the application (on its bus thread:
// a first instance whose main thread is busy, say stopping its server, still counts as
// running, and a start that asks nothing of it has nothing to wait for).
QDBusMessage requestCall(RunningInstanceRequest request) {
  if (request == RunningInstanceRequest::Reopen) {
    return QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterfaceName,
                                          QStringLiteral("Reopen"));
  }
  return QDBusMessage::createMethodCall(kServiceName, kObjectPath,
                                        QString::fromLatin1(bus::kPeerInterface),
                                        QStringLiteral("Ping"));
}

InstanceRole endedInFavourOfTheFirst(RunningInstanceRequest request) {
  return request == RunningInstanceRequest::Reopen ? InstanceRole::HandedOff
                                                   : InstanceRole::AlreadyRunning;
}

// One caller on the bus-less way's socket: every whole "reopen" line it writes is a request,
// also one written just before it closed. It deletes itself once the caller has closed.
class Caller : public QObject {
 public:
  Caller(QObject* parent, int descriptor, std::function<void()> onRequest)
      : QObject(parent),
        socket_(descriptor),
        readable_(descriptor, QSocketNotifier::Read),
        onRequest_(std::move(onRequest)) {
    QObject::connect(&readable_, &QSocketNotifier::activated, this, [this] { read(); });
  }

 private:
  void read() {
    char chunk[256];
    for (;;) {
      const ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got <= 0) break;
      pending_.append(chunk, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const bool request = std::string_view(pending_).substr(0, end + 1) == kReopenLine;
        pending_.erase(0, end + 1);
        if (request && onRequest_) onRequest_();
      }
      // Nobody has a reason to write a long line: drop what cannot be a request.
      if (pending_.size() > kReopenLine.size()) pending_.clear();
    }
    readable_.setEnabled(false);
    deleteLater();
  }

  posix::Descriptor socket_;
  QSocketNotifier readable_;
  std::string pending_;
  std::function<void()> onRequest_;
};

}  // namespace

SingleInstance::SingleInstance(std::function<void()> onReopen) : onReopen_(std::move(onReopen)) {}

SingleInstance::~SingleInstance() = default;

InstanceRole SingleInstance::claim(RunningInstanceRequest request) {
  if (QDBusConnection::sessionBus().isConnected()) return claimOnBus(request);
  return claimWithLock(request);
}

void SingleInstance::Reopen() {
  QMetaObject::invokeMethod(
      this, [this] { if (onReopen_) onReopen_(); }, Qt::QueuedConnection);
}

InstanceRole SingleInstance::claimOnBus(RunningInstanceRequest request) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The object is in place before the name is taken, so the first caller finds it. Where it
  // cannot be (the path is taken on this connection), requests to reopen could not reach
  // this instance: it takes no name and runs without the guard.
  if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAllSlots)) {
    std::fprintf(stderr,
                 "lumivane: cannot serve %s on the session bus (%s); running without the "
                 "single-instance guard\n",
                 qPrintable(kObjectPath), qPrintable(bus.lastError().message()));
    return InstanceRole::Primary;
  }
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> registered =
        bus.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!registered.isValid()) {
      // The bus is there but will not talk about names; keep to the bus-less way.
      bus.unregisterObject(kObjectPath);
      return claimWithLock(request);
    }
    if (registered.value() == QDBusConnectionInterface::ServiceRegistered) {
      return InstanceRole::Primary;
    }

    const QDBusMessage answer = bus.call(requestCall(request), QDBus::Block, kHandOffTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage) {
      bus.unregisterObject(kObjectPath);
      return endedInFavourOfTheFirst(request);
    }
    if (!ownerIsGone(bus, answer)) break;
  }
  bus.unregisterObject(kObjectPath);
  return InstanceRole::Unreachable;
}

InstanceRole SingleInstance::claimWithLock(RunningInstanceRequest request) {
  const std::optional<RuntimePaths> found = runtimePaths();
  if (!found) return InstanceRole::Primary;
  const RuntimePaths& paths = *found;
  const QDeadlineTimer deadline(
      std::chrono::duration_cast<std::chrono::milliseconds>(kLockedSocketWait));
  for (;;) {
    lock_ = posix::InstanceLock::acquire(paths.lock.toStdString());
    if (lock_) {
      listen(paths.socket);
      return InstanceRole::Primary;
    }
    if (sendOnSocket(paths.socket, request)) return endedInFavourOfTheFirst(request);
    if (deadline.hasExpired()) break;
    // The lock holder is still starting (it listens just after locking) or just ended.
    QThread::msleep(static_cast<unsigned long>(kLockedSocketRetry.count()));
  }
  // The lock cannot be had, yet nobody listens behind it: the lock file is unusable (say, a
  // missing runtime directory), not held by a live instance. Run without the guard.
  std::fprintf(stderr, "lumivane: cannot take %s; running without the single-instance guard\n",
               qPrintable(paths.lock));
  return InstanceRole::Primary;
}

void SingleInstance::listen(const QString& socketPath) {
  // Whatever socket file is left belongs to an instance that has ended: the lock is ours.
  posix::LocalListener listener = posix::listenLocally(socketPath.toStdString());
  if (!listener.descriptor) {
    std::fprintf(stderr, "lumivane: cannot listen on %s\n", listener.problem.c_str());
    return;
  }
  listener_ = std::move(listener.descriptor);
  listening_ = std::make_unique<QSocketNotifier>(listener_->get(), QSocketNotifier::Read);
  connect(listening_.get(), &QSocketNotifier::activated, this, [this] { acceptCallers(); });
}

void SingleInstance::acceptCallers() {
  for (;;) {
    const int caller = ::accept4(listener_->get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (caller < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Out of descriptors or memory: the waiting caller would wake the loop again at once;
      // try again in a while instead.
      listening_->setEnabled(false);
      QTimer::singleShot(std::chrono::seconds(1), this, [this] { listening_->setEnabled(true); });
      return;
    }
    new Caller(this, caller, [this] {
      if (onReopen_) onReopen_();
    });
  }
}

}  // namespace lumivane::qt
