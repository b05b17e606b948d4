// Who listens on a TCP port of this computer's loopback, read from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6), and the names of the users who own the sockets. Another
// user's server on the served application's port must never receive the user's browser.
#pragma once

#include <cstdint>
#include <optional>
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

// Both tables of this process's network namespace, read afresh. A table that cannot be read
// whole counts as no table; without the IPv4 one, one line on standard error says so (once).
std::vector<PortListener> loopbackListeners(std::uint16_t port);

// The login name of `uid` from the user database, when it has one.
std::optional<std::string> userName(std::uint32_t uid);

}  // namespace lumivane::posix
