// Whose server holds the served application's port. The launcher sends the browser, and with
// it the sign-in link, only to a server of the user's own: a listener of another user on any
// address the browser may reach for "localhost" (a second user's server on 127.0.0.1, or a
// listener on ::1 beside ours) stops it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lumivane {

// The first listener that `ownUid` does not own, root's included: a system service on the
// port is not the user's served application either.
std::optional<PortListener> foreignListener(const std::vector<PortListener>& listeners,
                                            std::uint32_t ownUid);

// What the user is told about it: the port, the owner (by name when known, always by uid) and
// the address. "Port 8000 is in use by a program of the user “nobody” (uid 65534) on ::1.
// Lumivane opens its pages only at a server of your own."
std::string foreignListenerText(std::int64_t port, const PortListener& listener,
                                const std::optional<std::string>& ownerName);

}  // namespace lumivane
