// See http_client.h.
#include "platform/qt/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <utility>

#include <QSocketNotifier>
#include <QTimer>

#include "platform/posix/http_exchange.h"
#include "platform/posix/unix_basics.h"

namespace lumivane::qt {

namespace {

using posix::StatusLine;

// What is read and dropped after the status line while the server finishes its answer:
// closing with bytes unread would reset the connection under a server still writing them.
constexpr std::size_t kDrainMaxBytes = 64 * 1024;

std::chrono::milliseconds roundedUp(Duration timeout) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return std::chrono::milliseconds(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

// One request, from the connect to the close. It deletes itself once closed.
class Request : public QObject {
 public:
  Request(QObject* parent, Duration timeout, HttpCompletion completion)
      : QObject(parent), completion_(std::move(completion)) {
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_, &QTimer::timeout, this, [this] { finish(std::nullopt); });
    deadline_.start(roundedUp(timeout));
  }

  // Connects; a failure here ends the request from the event loop, never inside `get`.
  void start(const std::string& url) {
    const std::optional<posix::HttpTarget> target = posix::httpTarget(url);
    if (!target) return failSoon();
    request_ = posix::getRequest(*target);
    socket_ = std::make_unique<posix::Descriptor>(
        ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket_->get() < 0) return failSoon();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(target->address);
    address.sin_port = htons(target->port);
    // EINTR leaves a non-blocking connect going on, as EINPROGRESS does.
    if (::connect(socket_->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
      return failSoon();
    }
    // Writable once the connect has ended, whether it worked or not.
    writable_ = std::make_unique<QSocketNotifier>(socket_->get(), QSocketNotifier::Write);
    QObject::connect(writable_.get(), &QSocketNotifier::activated, this, [this] { send(); });
    readable_ = std::make_unique<QSocketNotifier>(socket_->get(), QSocketNotifier::Read);
    readable_->setEnabled(false);
    QObject::connect(readable_.get(), &QSocketNotifier::activated, this, [this] { receive(); });
  }

 private:
  void failSoon() { deadline_.start(0); }

  void send() {
    if (!connected_) {
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(socket_->get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return finish(std::nullopt);
      }
      connected_ = true;
    }
    while (sent_ < request_.size()) {
      const ssize_t sent =
          ::send(socket_->get(), request_.data() + sent_, request_.size() - sent_, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;  // the rest when there is room
        return finish(std::nullopt);
      }
      sent_ += static_cast<std::size_t>(sent);
    }
    writable_->setEnabled(false);
    readable_->setEnabled(true);
  }

  void receive() {
    char chunk[4096];
    while (!closed_) {
      // Before the answer, never past the status line's bound.
      const std::size_t room =
          answered_ ? sizeof chunk
                    : std::min(sizeof chunk, posix::kStatusLineMaxBytes - received_.size());
      const ssize_t got = ::recv(socket_->get(), chunk, room, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got <= 0) return finish(std::nullopt);  // closed or reset
      if (answered_) {
        drained_ += static_cast<std::size_t>(got);
        if (drained_ >= kDrainMaxBytes) close();
        continue;
      }
      received_.append(chunk, static_cast<std::size_t>(got));
      const StatusLine line = posix::readStatusLine(received_);
      if (line.reading == StatusLine::Reading::NotHttp) return finish(std::nullopt);
      // The answer goes at once; the connection stays until the server has closed it.
      if (line.reading == StatusLine::Reading::Complete) answer(line.statusCode);
    }
  }

  // Calls the completion, the first time only.
  void answer(std::optional<int> statusCode) {
    if (answered_) return;
    answered_ = true;
    HttpCompletion completion = std::move(completion_);
    if (completion) completion(HttpResult{statusCode});
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    deadline_.stop();
    if (writable_) writable_->setEnabled(false);
    if (readable_) readable_->setEnabled(false);
    // The socket closes with this object, once the event loop is out of its handlers.
    deleteLater();
  }

  void finish(std::optional<int> statusCode) {
    answer(statusCode);
    close();
  }

  HttpCompletion completion_;
  QTimer deadline_;
  std::string request_;
  std::size_t sent_ = 0;
  std::string received_;
  std::size_t drained_ = 0;
  bool connected_ = false;
  bool answered_ = false;
  bool closed_ = false;
  // The notifiers go before the descriptor they watch.
  std::unique_ptr<posix::Descriptor> socket_;
  std::unique_ptr<QSocketNotifier> writable_;
  std::unique_ptr<QSocketNotifier> readable_;
};

}  // namespace

HttpClient::HttpClient() : requests_(std::make_unique<QObject>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::get(const std::string& url, Duration timeout, HttpCompletion completion) {
  auto* request = new Request(requests_.get(), timeout, std::move(completion));
  request->start(url);
}

}  // namespace lumivane::qt
