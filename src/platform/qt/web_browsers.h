// Starting the browsers that posix/browser_choice.h chooses among: the commands of $BROWSER,
// a desktop entry's own command line, and the desktop's http handler as a front end finds it.
// Each is started detached and directly (no shell); the address is one argument.
#pragma once

#include <functional>
#include <string>

#include "platform/posix/browser_choice.h"

namespace lumivane::qt {

// Starts a browser on `url` without waiting for it; false when it could not be started.
using StartBrowser = std::function<bool(const std::string& url)>;

// The desktop's default http handler: what is known of its entry, and how to start it.
struct HttpHandler {
  posix::HttpHandlerEntry description;
  StartBrowser start;  // set when `description.entry` is
};

// Starts the commands of a $BROWSER value (posix::browserCommands) in turn until one starts.
bool startBrowserCommands(const std::string& browserVariable, const std::string& url);

// Starts a desktop entry's Exec line (posix::entryCommand) with `url` for its %u.
bool startEntryCommand(const std::string& commandLine, const std::string& url);

}  // namespace lumivane::qt
