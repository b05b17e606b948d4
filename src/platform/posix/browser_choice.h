// Which browser gets a web address, and how a sign-in link reaches it. One decision for every
// front end, so that plain pages and the sign-in link go to the same browser: the commands of
// $BROWSER where it names any, otherwise the desktop's default http handler, otherwise the
// desktop's opener. A sign-in link goes into a private page that the chosen browser can read
// (redirect_page.h): in the runtime directory for a browser that runs as the user, in the
// snap's own runtime directory for a snap, and for a Flatpak that forwards files, in the
// runtime directory, handed over by its own desktop entry so that Flatpak passes just that file
// through its document portal. Any other browser gets the link itself, in its arguments.
//
// Pure functions, tested by table; the front ends carry out what they decide
// (qt/event_loop_platform.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/web_browser.h"

namespace lumivane::posix {

// What is opened.
enum class Opening {
  Page,        // a page of the served application, or any other web address
  SignInLink,  // an address that carries a secret: no other user may read it
};

// Who is started on the address.
enum class BrowserSource {
  Variable,     // the commands of $BROWSER, tried in turn (browserCommands)
  HttpHandler,  // the desktop's default http handler, through its desktop entry
  Opener,       // the desktop's opener
  Nobody,       // nothing is started: the front end has no browser to reach
};

// Where a sign-in link's private page is written.
enum class PagePlace {
  None,              // no page: the link itself goes to the browser, in its arguments
  RuntimeDirectory,  // $XDG_RUNTIME_DIR/lumivane
  SnapDirectory,     // $XDG_RUNTIME_DIR/snap.<snap name>/lumivane, which that snap may read
};

struct BrowserChoice {
  BrowserSource source = BrowserSource::Nobody;
  // For a sign-in link only; a page is always handed over as it is.
  PagePlace page = PagePlace::None;
  std::string snapName = {};  // for PagePlace::SnapDirectory
  // The page's file:// URL goes to the http handler's own command line (entryCommand), not
  // through the desktop's launcher, which would make a local path of it.
  bool pageThroughEntryCommand = false;
  // Why a sign-in link gets no page, for people; empty when it gets one.
  std::string whyNoPage = {};

  bool operator==(const BrowserChoice&) const = default;
};

// The default http handler as the desktop knows it, or why there is none.
struct HttpHandlerEntry {
  std::optional<BrowserEntry> entry;
  std::string whyNone;  // for people, when `entry` is empty; may be empty
};

// Chooses the browser for `what`. `browserVariable` is the value of $BROWSER (empty when
// unset); `httpHandler` is asked only when that names no command (so a front end that finds
// the handler through a large library loads it only then); `hasOpener` says whether the front
// end has a desktop opener to fall back on.
BrowserChoice chooseBrowser(std::string_view browserVariable,
                            const std::function<HttpHandlerEntry()>& httpHandler, bool hasOpener,
                            Opening what);

// The snap that runs a command (the words of an Exec line or of one $BROWSER command):
// /snap/bin/NAME or /snap/bin/NAME.APP, `snap run NAME[.APP]`, or a program under /snap/NAME/,
// after any `env NAME=value`. Empty when the command names no valid snap name.
std::optional<std::string> snapNameOfCommand(const std::vector<std::string>& words);

// Whether `name` is a snap instance name: lower-case letters, digits and inner dashes, with
// at least one letter, optionally followed by "_" and an instance key of up to 10 lower-case
// letters and digits. Nothing else may become part of a directory name.
bool isSnapName(std::string_view name);

// A desktop entry's Exec line as its arguments, unquoted by the rules desktop entries quote
// by, with `url` for %u or %U and "%" for %%; the field codes %i, %c and %k, which carry
// the entry's icon, name and location, are dropped. Empty when the line's quoting is broken,
// it is empty, or it asks for a local path (%f, %F), which this URL is not given as.
std::optional<std::vector<std::string>> entryCommand(std::string_view commandLine,
                                                     std::string_view url);

// Whether the Exec line runs `flatpak run --file-forwarding … @@u %u @@` (or %U), with which
// Flatpak hands the application each file URL between the markers through its document portal.
bool forwardsFilesThroughFlatpak(std::string_view commandLine);

}  // namespace lumivane::posix
