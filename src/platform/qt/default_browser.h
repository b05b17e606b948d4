// The user's default web browser on a freedesktop desktop: the application that handles http
// URLs (not the one that opens HTML files, which on some desktops is an editor), as GIO finds
// it through the desktop entries and mimeapps.list.
#pragma once

#include "platform/qt/secret_links.h"

namespace lumivane::qt {

// The default http handler, launched by GIO; unusable when there is none or it runs confined
// (posix::confinement), saying which.
WebBrowser defaultWebBrowser();

}  // namespace lumivane::qt
