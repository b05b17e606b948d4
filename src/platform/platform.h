// The one interface through which the launcher reaches the operating system: the application
// and its event loop, the main queue, time, the status item and its menu, alerts, the
// workspace (browser and file viewer), child processes, files, the environment and HTTP.
//
// Threading contract. Every call here is made on the main thread, the one that runs `run()`,
// except `MainQueue::async`, which may be called from any thread. The platform calls back on
// the main thread (delegate messages, menu actions, main-queue work, timers, HTTP
// completions), with one exception that says so at its declaration: a process's termination
// handler runs on another thread, and posts to the main queue before touching state. No call throws; failures are returned as empty results or `false`.
//
// The real platform, the desktop backend or the terminal front end, is made by makePlatform
// (src/platform/make_platform.cpp); the tests use a fake with a virtual clock. Neither this
// header nor its users see Qt or OS types.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane {

// Wall-clock time: the date a person reads. It may be stepped at any moment (set by hand, by
// the network time service, or to the hardware clock at boot), forwards or backwards.
using WallClock = std::chrono::system_clock;
using TimePoint = WallClock::time_point;
// Monotonic time, for deadlines: it only goes forward, at a steady rate, whatever happens to
// the wall clock. The fake's virtual clock drives both kinds.
using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;
using Duration = std::chrono::nanoseconds;

// A process environment: variable name to value.
using Environment = std::map<std::string, std::string>;

// --- Application -------------------------------------------------------------------------

// What `applicationShouldTerminate` answers.
enum class TerminateReply { Cancel = 0, Now = 1, Later = 2 };

// Receives the application's lifecycle events, on the main thread.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() = 0;
  // The user started the application again while it runs. The result says whether the
  // platform should go on with its own handling (there is none here).
  virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
  // Every termination request ends here: `Application::terminate`, signals, session end.
  virtual TerminateReply applicationShouldTerminate() = 0;
};

enum class ActivationPolicy { Regular = 0, Accessory = 1, Prohibited = 2 };

// What a start asks of an instance already running in the session, before it ends in its
// favour: to open its main page again (a plain start), or nothing (a start that opens no page,
// such as the one at login).
enum class RunningInstanceRequest { Reopen, Nothing };

// --- Status item and menu ----------------------------------------------------------------

// A picture for the status button: a file the platform has found it can show, and how the
// launcher wants it drawn. A plain value, so that any platform's button takes any image.
class Image {
 public:
  explicit Image(std::filesystem::path source) : source_(std::move(source)) {}
  // A template image is a mask drawn in the status bar's own colour.
  void setTemplate(bool isTemplate) { template_ = isTemplate; }
  // Size in points (device-independent pixels).
  void setSize(double width, double height) { size_ = std::make_pair(width, height); }

  const std::filesystem::path& source() const { return source_; }
  bool isTemplate() const { return template_; }
  // Empty until set: the picture's own size.
  const std::optional<std::pair<double, double>>& size() const { return size_; }

 private:
  std::filesystem::path source_;
  bool template_ = false;
  std::optional<std::pair<double, double>> size_;
};

// One entry of a menu: an item with a title, a key equivalent ("" for none, drawn with the
// platform's default modifier), an access key and an action, or a separator.
struct MenuItem {
  bool separator = false;
  std::string title;
  std::string keyEquivalent;
  // The letter that chooses the item where the menu is driven by single key presses (the
  // terminal); '\0' for none.
  char accessKey = '\0';
  // Sent to the item's target when the user chooses the item, on the main thread. Empty
  // until a target is set: an item without a target is disabled.
  std::function<void()> action;
  // A checkable item's state, true when it shows a check mark; empty for an item that is not
  // checkable. The platform asks it on the main thread each time it shows the menu and after
  // each choice of an item, so that what is shown follows what is true, also when something
  // other than the menu changed it.
  std::function<bool()> checked;
  bool enabled() const { return !separator && static_cast<bool>(action); }
  bool checkable() const { return !separator && static_cast<bool>(checked); }
};

// A menu as a plain list of entries; the status item shows it as given.
class Menu {
 public:
  // Adds an item without a target yet; `itemArray` reaches it to set one.
  void addItem(std::string title, std::string keyEquivalent, char accessKey = '\0') {
    items_.push_back(MenuItem{false, std::move(title), std::move(keyEquivalent), accessKey, {}, {}});
  }
  void addSeparator() { items_.push_back(MenuItem{true, {}, {}, '\0', {}, {}}); }
  std::vector<MenuItem>& itemArray() { return items_; }
  const std::vector<MenuItem>& itemArray() const { return items_; }

 private:
  std::vector<MenuItem> items_;
};

// The clickable part of a status item.
class StatusButton {
 public:
  virtual ~StatusButton() = default;
  virtual void setImage(Image image) = 0;
  virtual void setTitle(const std::string& title) = 0;
  // The tooltip's title, its first line.
  virtual void setToolTip(const std::string& toolTip) = 0;
  // The tooltip's text under the title: what is going on at the moment. Empty: the title
  // alone. Where the item stands in as a window or a line on a terminal, it shows there too.
  virtual void setToolTipDescription(const std::string& description) = 0;
};

// One item in the system status bar (the tray). It stays there while the object lives.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // The item's button, or null when this status bar gives items no button.
  virtual StatusButton* button() = 0;
  // A click on the item opens this menu.
  virtual void setMenu(Menu menu) = 0;
};

// Width of a status item as wide as the status bar is high.
inline constexpr double kSquareStatusItemLength = -2;

// --- Alerts ------------------------------------------------------------------------------

// A modal alert: message, informative text and zero to three buttons in the order added.
struct Alert {
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
};

// Results of `runModal`: the first, second and third button added.
inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
inline constexpr int kAlertThirdButtonReturn = 1002;
// What `runModal` returns when the alert ended with no button chosen (nobody could answer).
inline constexpr int kAlertDismissed = -1;

// --- Processes ---------------------------------------------------------------------------

// An open file, written to by the launcher and handed to a child as its output.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Moves the position to the end of the file. False on an I/O error.
  virtual bool seekToEndOfFile() = 0;
  // Writes all of `bytes`, in one write where the system allows. False on an I/O error.
  virtual bool writeData(std::string_view bytes) = 0;
  // The open file's descriptor, owned by the handle: what a child given this handle as an
  // output stream receives as that stream.
  virtual int fileDescriptor() const = 0;
};

// A child process after a successful launch.
class Process {
 public:
  virtual ~Process() = default;
  // True until the child has exited. Accurate at any moment, also while the main thread
  // sleeps: it does not wait for main-thread work.
  virtual bool isRunning() const = 0;
  // Sends SIGINT to the child and everything it started.
  virtual void interrupt() = 0;
  // Sends SIGTERM to the child and everything it started. Returns at once.
  virtual void terminate() = 0;
  // The exit code of a child that exited, or the signal number of one killed by a signal (the
  // number alone does not tell which; the launcher acts on neither), -1 when not known.
  // Meaningful once `isRunning` is false.
  virtual int terminationStatus() const = 0;
};

// Called once, after the child has exited, on a background thread, with the process.
using TerminationHandler = std::function<void(std::shared_ptr<Process>)>;

// What to start. Nothing is inherited but what is named here and standard input.
struct ProcessDescription {
  std::filesystem::path executableURL;
  std::vector<std::string> arguments;  // after argv[0], which is the executable's path
  std::filesystem::path currentDirectoryURL;
  Environment environment;  // the child's whole environment
  // Empty: inherit the launcher's. The same handle may be given to both.
  std::shared_ptr<FileHandle> standardOutput;
  std::shared_ptr<FileHandle> standardError;
  TerminationHandler terminationHandler;
};

// The result of a launch: a running process, or a readable description of what failed (then
// no child exists and the termination handler is never called).
struct LaunchResult {
  std::shared_ptr<Process> process;
  std::string localizedDescription;
};

// --- Files -------------------------------------------------------------------------------

// Directory kinds and domains of `urlsForDirectory`. `Applications` holds the entries that
// make installed applications known to the desktop; `Autostart` the user's entries that the
// desktop session starts at login. The user domain is the user's own; the local domain is
// the system's, shared by all users.
enum class SearchPathDirectory { Applications = 1, Library = 5, ApplicationSupport = 14, Autostart = 100 };
enum class SearchPathDomain { User = 1, Local = 2 };

// Why a change to the file system failed: the path at which it failed (the file itself, or a
// directory on the way to it) and the reason as the system words it ("Permission denied").
struct FileError {
  std::filesystem::path path;
  std::string reason;
  bool operator==(const FileError&) const = default;
};

class FileManager {
 public:
  virtual ~FileManager() = default;
  // The directories of a kind in a domain, whether or not they exist; may be empty.
  virtual std::vector<std::filesystem::path> urlsForDirectory(SearchPathDirectory directory,
                                                              SearchPathDomain domain) = 0;
  // Creates the directory (and, if asked, every missing parent). True when it exists after.
  virtual bool createDirectory(const std::filesystem::path& path, bool withIntermediates) = 0;
  // True when anything exists at the path, a directory or a dangling link included.
  virtual bool fileExistsAtPath(const std::filesystem::path& path) = 0;
  // True when a directory, or a link to one, is at the path.
  virtual bool directoryExistsAtPath(const std::filesystem::path& path) = 0;
  // Creates a new file with `contents` and, when given, exactly these POSIX permissions (the
  // umask does not narrow them). Only a new one: when anything already stands at the path (a
  // file, a directory, a link, dangling or not) it is left exactly as it is and the result is
  // false, so that a caller who found the path free and then lost a race to another writer
  // never truncates what that writer has just created. Never follows a link into a new file
  // elsewhere. False also when the file could not be made or written; a half-made file is
  // removed.
  virtual bool createFileAtPath(const std::filesystem::path& path, std::string_view contents,
                                std::optional<unsigned> posixPermissions) = 0;
  // Opens an existing file for writing, positioned at the start; never creates or truncates.
  // Null when the file is absent, is not a regular file (a directory, a FIFO, a device) or
  // cannot be opened for writing; opening never waits (for a FIFO's reader). Writes always
  // land at the end of the file (append mode), so no second writer's bytes are overwritten.
  virtual std::shared_ptr<FileHandle> fileHandleForWritingToURL(
      const std::filesystem::path& path) = 0;
  // Puts a file with `contents` and exactly these POSIX permissions at `path`, replacing a
  // file or link that stands there, so that a reader finds either what was there or the whole
  // new file, never a part: the contents go to a new file in the same directory, reach the
  // disk, and that file is then renamed to `path`. Missing directories on the way are made,
  // with permissions 0700. Empty on success; otherwise why it failed, with nothing changed at
  // `path` and no new file left behind. A directory at `path` is a failure.
  virtual std::optional<FileError> replaceFileAtPath(const std::filesystem::path& path,
                                                     std::string_view contents,
                                                     unsigned posixPermissions) = 0;
  // Removes the file or link at `path` (never what a link points to). Empty on success, and
  // when nothing was there; otherwise why it failed. A directory is not removed: a failure.
  virtual std::optional<FileError> removeItemAtPath(const std::filesystem::path& path) = 0;
  // Reads the whole file, if it is a regular file of at most `maxBytes` bytes. Empty when it
  // is missing, unreadable, not a regular file or larger, also when it reads longer than its
  // size said. Never waits (for a FIFO's writer).
  virtual std::optional<std::string> contentsOfFile(const std::filesystem::path& path,
                                                    std::size_t maxBytes) = 0;
};

// --- HTTP --------------------------------------------------------------------------------

// What an HTTP request came back with: the status code of an HTTP response, or nothing when
// no HTTP response arrived (refused, timed out, reset, not HTTP).
struct HttpResult {
  std::optional<int> statusCode;
};

// Called once per request, on the main thread.
using HttpCompletion = std::function<void(HttpResult)>;

// --- Who holds a port ---------------------------------------------------------------------

// A TCP socket listening on a port at a local address that reaches this computer's loopback:
// the address as text ("127.0.0.1", "::1", "0.0.0.0", "::", "::ffff:127.0.0.1") and the user
// that owns the socket.
struct PortListener {
  std::string address;
  std::uint32_t uid = 0;
  bool operator==(const PortListener&) const = default;
};

// --- The platform ------------------------------------------------------------------------

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // Application. The delegate is not owned and must outlive `run`.
  virtual void setDelegate(ApplicationDelegate* delegate) = 0;
  // Accessory: no window, no taskbar or dock entry, while the status item and alerts work.
  virtual bool setActivationPolicy(ActivationPolicy policy) = 0;
  // Runs the event loop on the calling (main) thread; calls
  // `applicationDidFinishLaunching` first. Returns only if the loop is ever left.
  virtual int run() = 0;
  // Asks the delegate whether to terminate; on `Now` the process exits with status 0 and
  // this call does not return. A request made while one is being answered is dropped.
  virtual void terminate() = 0;
  // Brings the application to the front, ahead of other applications.
  virtual void activateIgnoringOtherApps() = 0;

  // Main queue. `async` may be called from any thread; work runs in order on the main thread.
  virtual void async(std::function<void()> work) = 0;
  // Runs `work` on the main thread once `delay` has passed on the dispatch clock.
  virtual void asyncAfter(Duration delay, std::function<void()> work) = 0;

  // Time. `now` is the wall-clock date, for what a person reads; `monotonicNow` is the clock
  // that deadlines are measured on; `sleepFor` blocks the calling thread.
  virtual TimePoint now() = 0;
  virtual MonotonicTime monotonicNow() = 0;
  virtual void sleepFor(Duration duration) = 0;

  // Status bar. The item stays in the status bar while the returned object lives.
  virtual std::unique_ptr<StatusItem> statusItemWithLength(double length) = 0;
  // Empty when the file is missing or not a picture this platform can show.
  virtual std::optional<Image> imageWithContentsOfURL(const std::filesystem::path& path) = 0;

  // Runs the alert modally: returns when the user has dismissed it, with 1000, 1001 or 1002
  // for the button chosen, or another value when nobody could answer; main-queue work and
  // timers go on running meanwhile. With no button the alert shows one default button.
  virtual int runModal(const Alert& alert) = 0;

  // Workspace. Opens an http(s) URL in the default browser; shows files selected in the file
  // viewer. The results say whether the request was handed on; callers may ignore them.
  virtual bool openURL(const std::string& url) = 0;
  // Opens an http(s) URL that carries a secret (a sign-in link) in the default web browser,
  // without putting it in any process's argument list where the platform can avoid it (other
  // users can read those). Where it cannot, the URL is handed on as `openURL` does.
  virtual bool openSecretURL(const std::string& url) = 0;
  virtual void activateFileViewerSelectingURLs(const std::vector<std::filesystem::path>& urls) = 0;

  // Processes.
  virtual LaunchResult launch(ProcessDescription description) = 0;
  // This process's own environment.
  virtual Environment environment() = 0;

  // Users and ports.
  // The TCP listeners on `port` whose local address reaches this computer's loopback
  // (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104, 0.0.0.0 and ::), in no particular order. Empty
  // when nothing listens, and also when the system does not tell.
  virtual std::vector<PortListener> loopbackListeners(std::uint16_t port) = 0;
  // The user this process runs as.
  virtual std::uint32_t userID() = 0;
  // A user's login name, when the system knows one for `uid`.
  virtual std::optional<std::string> userName(std::uint32_t uid) = 0;

  // Files.
  // The resource directory of the application's own bundle.
  virtual std::filesystem::path resourceURL() = 0;
  // The absolute path of this program's own executable, to start it again from elsewhere.
  virtual std::filesystem::path executableURL() = 0;
  virtual FileManager& defaultManager() = 0;

  // HTTP GET of `url`, plain http to a numeric IPv4 address ("http://127.0.0.1:8000/login"):
  // no name is looked up and no proxy applies. `completion` is called once, on the main
  // thread, later (never inside this call): with the status code as soon as the response's
  // status line has arrived, or with none when the request failed, did not get a status line
  // within `timeout`, or was given any other kind of URL.
  virtual void get(const std::string& url, Duration timeout, HttpCompletion completion) = 0;
};

}  // namespace lumivane
