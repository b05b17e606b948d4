// See port_listeners.h. The kernel prints each address as the raw bytes of its in_addr or
// in6_addr, read as 32-bit words in the machine's own byte order ("%08X" per word): parsing
// each word back and storing it in native order gives the address bytes on any machine.
#include "platform/posix/port_listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/posix/unix_basics.h"

namespace lumivane::posix {

namespace {

// The kernel's TCP_LISTEN, as the "st" column prints it.
constexpr std::string_view kListenState = "0A";

std::optional<std::uint32_t> parseHex32(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parseDecimal32(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// An address of `bytes` bytes printed as words of 8 hexadecimal digits.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> parseAddress(std::string_view hex) {
  static_assert(N % 4 == 0);
  if (hex.size() != N * 2) return std::nullopt;
  std::array<unsigned char, N> bytes{};
  for (std::size_t word = 0; word < N / 4; ++word) {
    const std::optional<std::uint32_t> value = parseHex32(hex.substr(word * 8, 8));
    if (!value) return std::nullopt;
    std::memcpy(bytes.data() + word * 4, &*value, 4);
  }
  return bytes;
}

bool reachesLoopbackV4(const unsigned char* address) {
  const bool any = address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0;
  return any || address[0] == 127;
}

bool reachesLoopbackV6(const unsigned char* address) {
  static constexpr unsigned char kAny[16] = {};
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(address, kAny, 16) == 0 || std::memcmp(address, kLoopback, 16) == 0) {
    return true;
  }
  // ::ffff:a.b.c.d, an IPv4 address on a dual-stack socket: ::ffff:127.x.y.z, and
  // ::ffff:0.0.0.0, which takes IPv4 connections to every address.
  for (std::size_t i = 0; i < 10; ++i) {
    if (address[i] != 0) return false;
  }
  return address[10] == 0xff && address[11] == 0xff && reachesLoopbackV4(address + 12);
}

// A listener at the raw bytes of an address of `family`, when that address reaches the loopback.
std::optional<PortListener> loopbackListener(int family, const unsigned char* address,
                                             std::uint32_t uid) {
  if (family == AF_INET ? !reachesLoopbackV4(address) : !reachesLoopbackV6(address)) {
    return std::nullopt;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(family, address, text, sizeof text) == nullptr) return std::nullopt;
  return PortListener{text, uid};
}

std::optional<PortListener> parseLine(std::string_view line, TcpTable kind, std::uint16_t port) {
  // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
  const std::vector<std::string_view> columns = blankSeparatedWords(line);
  if (columns.size() < 8 || columns[3] != kListenState) return std::nullopt;
  const std::string_view local = columns[1];
  const std::size_t colon = local.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> localPort = parseHex32(local.substr(colon + 1));
  if (!localPort || *localPort != port) return std::nullopt;
  const std::optional<std::uint32_t> uid = parseDecimal32(columns[7]);
  if (!uid) return std::nullopt;

  if (kind == TcpTable::V4) {
    const auto bytes = parseAddress<4>(local.substr(0, colon));
    return bytes ? loopbackListener(AF_INET, bytes->data(), *uid) : std::nullopt;
  }
  const auto bytes = parseAddress<16>(local.substr(0, colon));
  return bytes ? loopbackListener(AF_INET6, bytes->data(), *uid) : std::nullopt;
}

// A reply buffer as big as the largest message batch the kernel builds for a dump, so that no
// batch is cut short (which recvmsg reports as MSG_TRUNC, and is then no answer).
constexpr std::size_t kDiagBufferBytes = 64 * 1024;

// Asks for the listening TCP sockets of `family` on `socket` and reads the whole dump; empty
// when a send or receive fails or the reply is not well formed.
bool dumpListeners(int socket, int family, std::uint32_t sequence, std::uint16_t port,
                   std::vector<PortListener>& listeners) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1u << TCP_LISTEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent = 0;
  do {
    sent = ::sendto(socket, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof message)) return false;

  std::vector<unsigned char> buffer(kDiagBufferBytes);
  std::size_t total = 0;
  while (total < kMaxTableBytes) {
    sockaddr_nl sender{};
    iovec vector{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof sender;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(socket, &header, 0);
    if (got < 0 && errno == EINTR) continue;
    // A failure (a timeout included), a batch cut short, or words from anyone but the kernel.
    if (got <= 0 || (header.msg_flags & MSG_TRUNC) != 0 || sender.nl_pid != 0) return false;
    total += static_cast<std::size_t>(got);
    switch (parseDiagListeners(std::span(buffer.data(), static_cast<std::size_t>(got)),
                               sequence, family, port, listeners)) {
      case DiagReply::Done: return true;
      case DiagReply::Failed: return false;
      case DiagReply::More: break;
    }
  }
  return false;
}

}  // namespace

ssize_t systemRead(int descriptor, char* buffer, std::size_t size) {
  return ::read(descriptor, buffer, size);
}

std::optional<std::string> readSocketTable(const std::filesystem::path& path,
                                           std::size_t maxBytes, const ReadCall& read) {
  const Descriptor file = openFile(path, O_RDONLY | O_NONBLOCK);
  if (!file.isOpen()) return std::nullopt;
  std::string contents;
  char buffer[16384];
  while (contents.size() < maxBytes) {
    const ssize_t got = read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  return std::nullopt;
}

std::vector<PortListener> parseTcpListeners(std::string_view table, TcpTable kind,
                                            std::uint16_t port) {
  std::vector<PortListener> listeners;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (std::optional<PortListener> listener = parseLine(line, kind, port)) {
      listeners.push_back(std::move(*listener));
    }
  }
  return listeners;
}

DiagReply parseDiagListeners(std::span<const unsigned char> reply, std::uint32_t sequence,
                             int family, std::uint16_t port,
                             std::vector<PortListener>& listeners) {
  while (!reply.empty()) {
    nlmsghdr header;
    if (reply.size() < sizeof header) return DiagReply::Failed;
    std::memcpy(&header, reply.data(), sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > reply.size() ||
        header.nlmsg_seq != sequence) {
      return DiagReply::Failed;
    }
    const std::span<const unsigned char> body =
        reply.subspan(sizeof header, header.nlmsg_len - sizeof header);
    if (header.nlmsg_type == NLMSG_DONE) return DiagReply::Done;
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) return DiagReply::Failed;  // NLMSG_ERROR too
    inet_diag_msg socket;
    if (body.size() < sizeof socket) return DiagReply::Failed;
    std::memcpy(&socket, body.data(), sizeof socket);
    if (socket.idiag_family != family) return DiagReply::Failed;
    if (socket.idiag_state == TCP_LISTEN && ntohs(socket.id.idiag_sport) == port) {
      unsigned char address[sizeof socket.id.idiag_src];
      std::memcpy(address, socket.id.idiag_src, sizeof address);
      if (std::optional<PortListener> listener =
              loopbackListener(family, address, socket.idiag_uid)) {
        listeners.push_back(std::move(*listener));
      }
    }
    // Messages start on 4-byte boundaries; the last one may end without its padding.
    const std::size_t next = NLMSG_ALIGN(header.nlmsg_len);
    if (next >= reply.size()) break;
    reply = reply.subspan(next);
  }
  return DiagReply::More;
}

std::optional<std::vector<PortListener>> netlinkListeners(std::uint16_t port) {
  const Descriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!socket.isOpen()) return std::nullopt;
  // The kernel answers a dump at once; the bound only keeps a broken one from hanging start-up.
  const timeval patience{1, 0};
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience) != 0) {
    return std::nullopt;
  }
  std::vector<PortListener> listeners;
  if (!dumpListeners(socket.get(), AF_INET, 1, port, listeners) ||
      !dumpListeners(socket.get(), AF_INET6, 2, port, listeners)) {
    return std::nullopt;
  }
  return listeners;
}

std::vector<PortListener> loopbackListeners(std::uint16_t port) {
  if (std::optional<std::vector<PortListener>> listeners = netlinkListeners(port)) {
    return std::move(*listeners);
  }
  return tableListeners(port);
}

std::vector<PortListener> tableListeners(std::uint16_t port) {
  std::vector<PortListener> listeners;
  if (std::optional<std::string> v4 = readSocketTable("/proc/net/tcp")) {
    listeners = parseTcpListeners(*v4, TcpTable::V4, port);
  } else {
    // Without the table nobody can be told apart: say so once, and go on as before, since a
    // launcher that never opens a page is of no use either.
    static bool told = false;
    if (!told) {
      told = true;
      std::fprintf(stderr,
                   "lumivane: cannot read /proc/net/tcp to see who listens on port %u\n",
                   static_cast<unsigned>(port));
    }
  }
  if (std::optional<std::string> v6 = readSocketTable("/proc/net/tcp6")) {
    for (PortListener& listener : parseTcpListeners(*v6, TcpTable::V6, port)) {
      listeners.push_back(std::move(listener));
    }
  }
  return listeners;
}

}  // namespace lumivane::posix
