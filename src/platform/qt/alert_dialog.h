// Modal alerts as message boxes.
#pragma once

#include "platform/platform.h"

namespace lumivane::qt {

// Shows the alert in a message box titled "Lumivane", raised above other windows, and runs it
// modally: the main queue and timers go on running until the user dismisses it. Returns
// kAlertFirstButtonReturn plus the index of the chosen button. With no button the box has one
// "OK" button. The first button is the default (Return). With one button, Escape and closing
// the window choose it; with more, they do nothing and the alert stays until a button is
// chosen.
int runAlert(const Alert& alert);

}  // namespace lumivane::qt
