// Private redirect pages: how a sign-in link reaches a browser without standing in any
// process's argument list, which every local user can read in /proc. The link is written into
// a small HTML page that sends the browser on to it at once; the browser is given only the
// page's file:// URL. Pages live in `$XDG_RUNTIME_DIR/lumivane/`, a directory of this user's
// alone that is checked before every use, as tmux and ssh-agent check theirs.
//
// No Qt here: the page text, the directory checks and the files are plain POSIX, tested on
// real files. Who removes the pages when is the front end's business (see RedirectPages).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/browser_choice.h"
#include "platform/posix/private_directory.h"

namespace lumivane::posix {

// The HTML page that sends the browser on to `url` at once: a meta refresh, a script's
// `location.replace` and a link to follow by hand. The URL is escaped for the attribute and
// for the script's string, so that whatever text it holds stays one URL (no markup, no
// script, no quote ends early).
std::string redirectPageText(std::string_view url);

// `url` as text inside a double-quoted HTML attribute: & < > " ' as character references.
std::string escapeHtmlAttribute(std::string_view url);

// `text` as the inside of a double-quoted script string that may stand in an HTML <script>
// element: backslash as \\, both quotes, < > &, every control character and the two line
// terminators that end a script line (U+2028, U+2029) as \u escapes.
std::string escapeScriptString(std::string_view text);

// The file:// URL of an absolute path, every byte but unreserved ones and '/' percent-encoded.
std::string fileURL(const std::filesystem::path& path);

// The name of the directory under the runtime directory.
inline constexpr std::string_view kPageDirectoryName = "lumivane";

// Opens `<runtimeDirectory>/lumivane` as a private directory (openPrivateDirectory). Refused,
// with a null descriptor and a problem for people, also when the runtime directory is not
// given or not absolute.
PrivateDirectory openPageDirectory(const std::optional<std::string>& runtimeDirectory);

// Opens `<runtimeDirectory>/snap.<snapName>/lumivane`, the page directory for a browser that
// runs as that snap, which may read its own directory under the runtime directory and no
// other. `snap.<snapName>` is opened as a private directory too (made 0700 when the snap has
// not made it yet), and `lumivane` through it. Refused as openPageDirectory is, and when
// `snapName` is no snap name (isSnapName).
PrivateDirectory openSnapPageDirectory(const std::optional<std::string>& runtimeDirectory,
                                       std::string_view snapName);

// The page directory where `choice` puts a sign-in link's page (one of the two above); refused
// with the choice's reason where it puts none.
PrivateDirectory openPageDirectoryFor(const BrowserChoice& choice,
                                      const std::optional<std::string>& runtimeDirectory);

// Creates the file `name` in the open `directory` with mode 0600 (whatever the umask) and
// `contents`. Only a new file: whatever already stands at the name (a file, a link, dangling
// or not) is left as it is and EEXIST comes back. 0 on success, else the errno; a half-written
// file is removed.
int createPrivateFile(int directory, const std::string& name, std::string_view contents);

// A fresh page name: 128 random bits from the kernel in hex, and ".html". Empty when the
// kernel gave no random bytes.
std::optional<std::string> randomPageName();

// A page written, or why none was.
struct WrittenPage {
  std::optional<std::filesystem::path> path;
  std::string problem;
};

// The redirect pages this process has written and not yet removed.
//
// Threading: every call may be made from any thread. The pages are removed from the thread
// that ends the process, which need not be the main thread (a display lost while the main
// thread is stuck). No system call is made under the lock, so a thread stuck in one never
// holds up another that removes the pages.
// Neither copied nor moved: it holds its mutex.
class RedirectPages {
 public:
  // Removes every page still there.
  ~RedirectPages();

  // Writes a page that sends the browser to `url`, in the page directory of
  // `runtimeDirectory` (opened and checked afresh each time).
  WrittenPage write(const std::optional<std::string>& runtimeDirectory, std::string_view url);
  // The same in `directory`, opened and checked just before; refused as it was.
  WrittenPage write(const PrivateDirectory& directory, std::string_view url);
  // Removes a page written here; false when it is not one (or no longer one) of ours.
  bool remove(const std::filesystem::path& page);
  // Removes every page written here and not yet removed.
  void removeAll();
  // The pages written and not yet removed, in the order written.
  std::vector<std::filesystem::path> pages() const;

 private:
  struct Page {
    std::shared_ptr<Descriptor> directory;
    std::string name;
    std::filesystem::path path;
  };

  mutable std::mutex mutex_;
  std::vector<Page> pages_;  // guarded by mutex_
};

}  // namespace lumivane::posix
