// The user's default web browser on a freedesktop desktop: the application that handles http
// URLs (not the one that opens HTML files, which on some desktops is an editor), as GIO finds
// it through the desktop entries and mimeapps.list.
#pragma once

#include "platform/qt/web_browsers.h"

namespace lumivane::qt {

// The default http handler, started by GIO on a URL (GIO gives a file:// URL to the entry's
// %u as a local path); none, saying why, when there is none or GIO cannot be loaded.
HttpHandler defaultHttpHandler();

}  // namespace lumivane::qt
