// Opening a sign-in link in the user's web browser without putting it in any process's
// argument list: the link goes into a private redirect page (posix/redirect_page.h) and the
// browser is started on the page's file:// URL. Shared by the desktop and the terminal front
// ends, which each say which browser gets the page.
//
// A page is removed two minutes after it was written (long enough for a browser that starts
// slowly to have read it), or when the process ends, whichever comes first. Where no page can
// be given (no usable runtime directory, no browser found, a browser that cannot read the
// runtime directory), the link is handed over directly, as any other URL is, and one line on
// standard error says so, once per process.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/redirect_page.h"

class QTimer;

namespace lumivane::qt {

// The browser that would get a page: how to start it on a URL, or why no page can go to it.
struct WebBrowser {
  // Starts the browser on `url` without waiting for it; false when it could not be started.
  std::function<bool(const std::string& url)> launch;
  // Not empty when no page can go to this browser (none was found, or it runs confined): then
  // `launch` is not used.
  std::string unusable;
};

// The browser of a non-empty $BROWSER value: its commands (posix::browserCommands) tried in
// turn, each started detached and directly (no shell) until one starts. A command that runs a
// confined browser (posix::commandConfinement) makes the whole value unusable for pages.
WebBrowser browserFromVariable(const std::string& value);

// How long a page is kept for the browser to read.
inline constexpr std::chrono::milliseconds kPageLifetime = std::chrono::minutes(2);

// Main thread only, but for `removePagesFromAnyThread`.
class SecretLinks {
 public:
  // `tell` gets the one line about a link handed over directly; by default standard error.
  explicit SecretLinks(std::chrono::milliseconds lifetime = kPageLifetime,
                       std::function<void(const std::string&)> tell = {});
  SecretLinks(const SecretLinks&) = delete;
  SecretLinks& operator=(const SecretLinks&) = delete;
  // Removes every page still there.
  ~SecretLinks();

  // Opens the http(s) `url` in `browser` through a page in the page directory of
  // `runtimeDirectory` (the value of XDG_RUNTIME_DIR, if set). Where no page can be given,
  // hands `url` to `direct` instead. The result is the launch's, or `direct`'s.
  bool open(const std::string& url, const WebBrowser& browser,
            const std::optional<std::string>& runtimeDirectory,
            const std::function<bool(const std::string&)>& direct);

  // Removes every page and stops its timer.
  void removeAll();
  // Removes every page's file from whichever thread ends the process; the timers are left to
  // the end of the process.
  void removePagesFromAnyThread() { pages_.removeAll(); }

  // The pages still there, in the order written.
  std::vector<std::filesystem::path> pages() const { return pages_.pages(); }
  // How many removal timers are armed.
  std::size_t armedTimers() const;

 private:
  bool handOverDirectly(const std::string& url, const std::string& why,
                        const std::function<bool(const std::string&)>& direct);
  void removePage(const std::filesystem::path& page);

  std::chrono::milliseconds lifetime_;
  std::function<void(const std::string&)> tell_;
  bool told_ = false;
  posix::RedirectPages pages_;
  std::map<std::filesystem::path, std::unique_ptr<QTimer>> timers_;
};

}  // namespace lumivane::qt
