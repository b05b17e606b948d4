// See port_listeners.h. The kernel prints each address as the raw bytes of its in_addr or
// in6_addr, read as 32-bit words in the machine's own byte order ("%08X" per word): parsing
// each word back and storing it in native order gives the address bytes on any machine.
#include "platform/posix/port_listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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

bool reachesLoopbackV6(const std::array<unsigned char, 16>& address) {
  static constexpr std::array<unsigned char, 16> kAny{};
  static constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 1};
  if (address == kAny || address == kLoopback) return true;
  // ::ffff:a.b.c.d, an IPv4 address on a dual-stack socket: ::ffff:127.x.y.z, and
  // ::ffff:0.0.0.0, which takes IPv4 connections to every address.
  for (std::size_t i = 0; i < 10; ++i) {
    if (address[i] != 0) return false;
  }
  return address[10] == 0xff && address[11] == 0xff && reachesLoopbackV4(address.data() + 12);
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

  char text[INET6_ADDRSTRLEN] = {};
  if (kind == TcpTable::V4) {
    const auto bytes = parseAddress<4>(local.substr(0, colon));
    if (!bytes || !reachesLoopbackV4(bytes->data())) return std::nullopt;
    if (::inet_ntop(AF_INET, bytes->data(), text, sizeof text) == nullptr) return std::nullopt;
  } else {
    const auto bytes = parseAddress<16>(local.substr(0, colon));
    if (!bytes || !reachesLoopbackV6(*bytes)) return std::nullopt;
    if (::inet_ntop(AF_INET6, bytes->data(), text, sizeof text) == nullptr) return std::nullopt;
  }
  return PortListener{text, *uid};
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

std::vector<PortListener> loopbackListeners(std::uint16_t port) {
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
