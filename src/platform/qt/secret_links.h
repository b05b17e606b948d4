// Opening a sign-in link in the user's web browser without putting it in any process's
// argument list: the link goes into a private redirect page (posix/redirect_page.h) where the
// chosen browser can read it (posix/browser_choice.h), and the browser is started on the page's
// file:// URL. Shared by the desktop and the terminal front ends.
//
// A page is removed two minutes after it was written (long enough for a browser that starts
// slowly to have read it), or when the process ends, whichever comes first. Where no page can
// be given (no usable page directory, no browser found, a browser that could read none), the
// link is handed to the browser directly, as any other URL is, and one line on standard error
// says so, once per process.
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

#include "platform/posix/browser_choice.h"
#include "platform/posix/redirect_page.h"
#include "platform/qt/web_browsers.h"

class QTimer;

namespace lumivane::qt {

// How long a page is kept for the browser to read.
inline constexpr std::chrono::milliseconds kPageLifetime = std::chrono::minutes(2);

// Main thread only, but for `removePagesFromAnyThread`.
class SecretLinks {
 public:
  // `tell` gets the one line about a link handed over directly; by default standard error.
  explicit SecretLinks(std::function<void(const std::string&)> tell = {},
                       std::chrono::milliseconds lifetime = kPageLifetime);
  SecretLinks(const SecretLinks&) = delete;
  SecretLinks& operator=(const SecretLinks&) = delete;
  // Removes every page still there.
  ~SecretLinks();

  // Opens the sign-in link `url` as `choice` says: writes a page in the page directory it
  // names under `runtimeDirectory` (the value of XDG_RUNTIME_DIR, if set) and starts
  // `startPage` on the page's file:// URL. Where no page can be given or `startPage` does not
  // start, hands `url` itself to `start`. The result is the last start's.
  bool open(const std::string& url, const posix::BrowserChoice& choice,
            const std::optional<std::string>& runtimeDirectory, const StartBrowser& startPage,
            const StartBrowser& start);

  // Removes every page and stops its timer.
  void removeAll();
  // Removes every page's file from whichever thread ends the process; the timers are left to
  // the end of the process.
  void removePagesFromAnyThread() { pages_.removeAll(); }

  // The pages still there, in the order written.
  std::vector<std::filesystem::path> pages() const { return pages_.pages(); }
  // The intervals of the removal timers that are armed, in no particular order.
  std::vector<std::chrono::milliseconds> armedTimers() const;

 private:
  bool handOverDirectly(const std::string& url, const std::string& why, const StartBrowser& start);
  void removePage(const std::filesystem::path& page);

  std::chrono::milliseconds lifetime_;
  std::function<void(const std::string&)> tell_;
  bool told_ = false;
  posix::RedirectPages pages_;
  std::map<std::filesystem::path, std::unique_ptr<QTimer>> timers_;
};

}  // namespace lumivane::qt
