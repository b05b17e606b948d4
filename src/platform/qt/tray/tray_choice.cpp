// See tray_choice.h.
#include "platform/qt/tray/tray_choice.h"

namespace lumivane::qt {

TrayChoice chooseTray(const TraySightings& seen) {
  // A watcher counts only with the bus alive and a host registered with it.
  const bool statusNotifierHost = !seen.busLost && seen.watcherPresent && seen.hostRegistered;
  if (statusNotifierHost && seen.itemPublished && seen.registration == Registration::Accepted) {
    return TrayChoice::StatusNotifierItem;
  }
  // Any StatusNotifierItem host, even one not yet accepting the item, rules out XEmbed.
  if (seen.xembedTray && !statusNotifierHost) return TrayChoice::XEmbed;
  // A Refused registration with a host present waits here until graceOver.
  if (seen.busLost || seen.graceOver) return TrayChoice::Window;
  return TrayChoice::Waiting;
}

}  // namespace lumivane::qt
