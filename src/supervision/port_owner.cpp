// See port_owner.h.
#include "supervision/port_owner.h"

namespace lumivane {

std::optional<PortListener> foreignListener(const std::vector<PortListener>& listeners,
                                            std::uint32_t ownUid) {
  // Listeners are checked in the order given, and an empty list yields nothing. Root (uid 0)
  // counts as foreign unless `ownUid` is 0 too.
  for (const PortListener& listener : listeners) {
    if (listener.uid != ownUid) return listener;
  }
  return std::nullopt;
}

std::string foreignListenerText(std::int64_t port, const PortListener& listener,
                                const std::optional<std::string>& ownerName) {
  const std::string uid = std::to_string(listener.uid);
  // With a name the uid follows in parentheses; without one only the uid is given.
  const std::string owner = ownerName ? "the user \u201c" + *ownerName + "\u201d (uid " + uid + ")"
                                      : "the user with uid " + uid;
  return "Port " + std::to_string(port) + " is in use by a program of " + owner + " on " +
         listener.address + ". Lumivane opens its pages only at a server of your own.";
}

}  // namespace lumivane
