// See local_socket.h.
#include "platform/posix/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace lumivane::posix {

namespace {

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

LocalListener listenLocally(const std::filesystem::path& path) {
  LocalListener result;
  const std::optional<sockaddr_un> address = socketAddress(path);
  if (!address) {
    result.problem = path.string() + " is too long for a socket's name";
    return result;
  }
  auto descriptor =
      std::make_unique<Descriptor>(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (descriptor->get() < 0) {
    result.problem = std::string("no socket could be made: ") + errnoText(errno);
    return result;
  }
  // The caller holds the lock that makes this name its own: whatever stands there (a socket
  // left by an instance that has ended, or a FIFO, file or link put there) goes, or bind would
  // fail and every later start would find nobody listening. A directory is not removed.
  struct stat standing {};
  if (::lstat(path.c_str(), &standing) == 0 && !S_ISDIR(standing.st_mode)) ::unlink(path.c_str());
  if (::bind(descriptor->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(descriptor->get(), SOMAXCONN) != 0) {
    result.problem = path.string() + ": " + errnoText(errno);
    return result;
  }
  result.descriptor = std::move(descriptor);
  return result;
}

bool sendLocally(const std::filesystem::path& path, std::string_view message,
                 std::chrono::milliseconds patience) {
  const std::optional<sockaddr_un> address = socketAddress(path);
  if (!address) return false;
  const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  // The send timeout bounds the connect too, while the listener's queue is full.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(patience);
  const timeval limit{static_cast<time_t>(seconds.count()),
                      static_cast<suseconds_t>((patience - seconds).count() * 1000)};
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return false;
  int connected;
  do {
    connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (connected != 0 && errno == EINTR);
  // A connect interrupted and tried again may find itself already done.
  if (connected != 0 && errno != EISCONN) return false;
  while (!message.empty()) {
    const ssize_t sent = ::send(socket.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    message.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace lumivane::posix
