// Who listens on a TCP port of this computer's loopback, and the users who own the sockets.
// Another user's server on the served application's port must never receive the user's browser.
// The kernel's socket-diagnostics netlink interface is asked first: it walks only the listening
// sockets. The text tables (/proc/net/tcp and /proc/net/tcp6) are the fallback where netlink is
// missing or refused; printing them walks every connection hash bucket, milliseconds a read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace lumivane::posix {

// Which of the kernel's tables a text comes from: addresses are 8 or 32 hexadecimal digits.
enum class TcpTable { V4, V6 };

// The listening sockets (state 0A) on `port` in one table's text whose local address reaches
// the loopback: 127.0.0.0/8 and 0.0.0.0, or ::1, ::, ::ffff:127.0.0.0/104. Lines that do not
// parse are skipped, so a truncated or garbled table yields what it can.
std::vector<PortListener> parseTcpListeners(std::string_view table, TcpTable kind,
                                            std::uint16_t port);

// A socket table takes a few hundred bytes a socket; one this long is not read to its end.
inline constexpr std::size_t kMaxTableBytes = 32 * 1024 * 1024;

// One read(2) of an open descriptor into `buffer`. Abstract so that a test can make a read
// fail part-way through a table.
using ReadCall = std::function<ssize_t(int descriptor, char* buffer, std::size_t size)>;

// ::read itself.
ssize_t systemRead(int descriptor, char* buffer, std::size_t size);

// The text of the kernel table at `path`, read to its end (procfs gives no size) with `read`,
// again after interruptions. Empty when the file cannot be opened, when a read fails (half a
// table is no answer: a listener may stand in the half not read) or when the text reaches
// `maxBytes` (what lies past it is not known).
std::optional<std::string> readSocketTable(const std::filesystem::path& path,
                                           std::size_t maxBytes = kMaxTableBytes,
                                           const ReadCall& read = systemRead);

// What one received buffer of a socket-diagnostics dump came to.
enum class DiagReply {
  More,    // listeners taken; the dump goes on in the next buffer
  Done,    // the dump's end was reached
  Failed,  // an error reply, or bytes that are not a well-formed reply to this request
};

// Appends to `listeners` the TCP listeners on `port` that reach the loopback (the same set as
// parseTcpListeners) from one buffer of the reply to the dump request numbered `sequence` for
// address family `family` (AF_INET or AF_INET6). Every length is checked against the buffer;
// no alignment is assumed.
DiagReply parseDiagListeners(std::span<const unsigned char> reply, std::uint32_t sequence,
                             int family, std::uint16_t port,
                             std::vector<PortListener>& listeners);

// The listeners on `port` by socket-diagnostics netlink, both families; empty when netlink
// cannot be used or a reply cannot be read whole.
std::optional<std::vector<PortListener>> netlinkListeners(std::uint16_t port);

// Both text tables of this process's network namespace, read afresh. A table that cannot be read
// whole counts as no table; without the IPv4 one, one line on standard error says so (once).
std::vector<PortListener> tableListeners(std::uint16_t port);

// netlinkListeners, or tableListeners when it has no answer.
std::vector<PortListener> loopbackListeners(std::uint16_t port);

}  // namespace lumivane::posix
